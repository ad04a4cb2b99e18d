// Small services the subcommands share.
#ifndef QUELLTAP_TOOLS_TOOL_SUPPORT_H_
#define QUELLTAP_TOOLS_TOOL_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace quelltap::tool {

// Where the library's diagnostic lines go, on every system: away from the
// command's own output (stdout). `verbose` shows them on stderr as they come,
// each on a line of its own. The product DLL on Windows prints to the
// process's standard output handle; these point it at a pipe of the command's
// and leave the C runtime's stdout as it was.
//
// Drops them.
void SilenceLibraryLog(bool verbose = false);
// Keeps them for TakeLibraryReason.
void KeepLibraryLog(bool verbose = false);
// Writes them to `file` as they are (a session's library.log); nullptr drops
// them. The file must stay open until another choice or FlushLibraryLog.
void LogLibraryTo(FILE* file, bool verbose = false);
// Returns once every line the library printed so far has gone where chosen.
void FlushLibraryLog();
// KeepLibraryLog, showing the lines too when the command runs with --verbose.
void KeepLibraryLogForCommand();
// The reason the library's latest diagnostic line gives ("cannot write
// out/a.wav: No space left on device"), or "" when none was kept; clears what
// was kept.
std::string TakeLibraryReason();
// Closes the file handle Kv_OpenWaveFile left in WaveFileInfo::file (the
// caller owns it).
void CloseReaderFile(uint32_t file);

// Why the library cannot read `path` as a recording, learnt without opening
// anything that could block (a FIFO): "no such file", "a FIFO" (or another
// kind of file), "cannot be read: Permission denied", "under 60 bytes"; ""
// when none of these. The size limit is the library's own: each call says
// whether it can take a file that large. `bad_input` is false when the file
// may be fine but cannot be examined or read by this user.
std::string FileProblem(const std::string& path, bool* bad_input);
// The size of a file in bytes (64-bit), or -1.
int64_t FileBytes(const std::string& path);

// What a file's first bytes say it is.
struct FileShape {
  enum Kind {
    kRecord,    // frames that carry the GSM signature
    kRiffWave,  // a RIFF WAVE file (the library's reader says which format)
    kForeign,   // another container, or bytes that are not frames
    kUnread,    // cannot be read
  } kind = kUnread;
  std::string what;  // kForeign: "a FLAC file", "not a record file: ..."; kUnread: why
};
// A record file is a run of 34-byte frames: a GSM 6.10 frame whose first
// byte carries the signature 0xD in its high nibble, and a hook byte 0x00 or
// 0xFF (the library's own rule). A file that starts like a known container
// is foreign, and so is one where more than one frame in four of those
// looked at (up to the first kShapeFrames) lacks that shape: a recording
// with some damaged frames is still a recording. Reads at most kShapeFrames
// frames; call it only on a regular file.
inline constexpr uint32_t kShapeFrames = 1024;
FileShape ShapeOf(const std::string& path);

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_TOOL_SUPPORT_H_
