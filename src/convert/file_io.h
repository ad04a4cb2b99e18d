// Buffered reading and writing over os::File for the converters: one system
// call per buffer instead of one per unit, with the same bytes in the end.
#ifndef QUELLTAP_CONVERT_FILE_IO_H_
#define QUELLTAP_CONVERT_FILE_IO_H_

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/os.h"

namespace quelltap::convert {

inline constexpr uint32_t kIoBufferBytes = 256 * 1024;  // from the heap, per file
inline constexpr uint32_t kFallbackBufferBytes = 4096;  // when the heap has none

// A conversion's I/O buffer: allocated when the file is opened (never per unit).
class IoBuffer {
 public:
  IoBuffer() : heap_(new (std::nothrow) uint8_t[kIoBufferBytes]) {}
  uint8_t* data() { return heap_ ? heap_.get() : fallback_; }
  uint32_t size() const { return heap_ ? kIoBufferBytes : kFallbackBufferBytes; }

 private:
  std::unique_ptr<uint8_t[]> heap_;
  uint8_t fallback_[kFallbackBufferBytes];
};

// Owns its file unless told otherwise: closes it when destroyed.
class BufferedReader {
 public:
  explicit BufferedReader(os::File file, bool owns = true) : file_(file), owns_(owns) {}
  ~BufferedReader() { Close(); }
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  bool is_open() const { return file_ != os::kInvalidFile; }
  // Closes its file (if owned) and takes `file` instead, from its current position.
  void Adopt(os::File file, bool owns = true);
  // Stops after `bytes` more bytes, as at the end of the file.
  void Limit(int64_t bytes) { left_ = bytes; }
  // Reads again from the file's start, at most `limit` bytes; false when it cannot seek.
  bool Restart(int64_t limit);
  // Copies up to `bytes`; fewer only at the end of the file (or limit) or on an error.
  uint32_t Read(void* out, uint32_t bytes);
  // True once a read has failed (not merely reached the end).
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  void Close();

 private:
  bool Fill();

  os::File file_;
  bool owns_;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
  int64_t left_ = INT64_MAX;
  bool eof_ = false;
  bool failed_ = false;
  std::string error_;
  IoBuffer buffer_;
};

// Owns its file unless told otherwise: flushes and closes it when destroyed.
class BufferedWriter {
 public:
  explicit BufferedWriter(os::File file, bool owns = true) : file_(file), owns_(owns) {}
  ~BufferedWriter() { Close(); }
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  bool is_open() const { return file_ != os::kInvalidFile; }
  // False once any write has failed; later writes are dropped.
  bool ok() const { return ok_; }
  // Why the first failure happened.
  const std::string& error() const { return error_; }
  bool Write(const void* data, uint32_t bytes);
  // Flushes, then writes `bytes` at `offset` directly and returns to the end.
  bool WriteAt(int64_t offset, const void* data, uint32_t bytes);
  bool Flush();
  // Flushes and closes (a file it does not own is only flushed); the result
  // tells whether every byte reached the file.
  bool Close();

 private:
  void Failed();

  os::File file_;
  bool owns_;
  uint32_t used_ = 0;
  bool ok_ = true;
  std::string error_;
  IoBuffer buffer_;
};

// A scratch or output file in the folder of `beside`, open for reading and
// writing, that leaves nothing behind unless moved into place. Where the
// system allows it (Linux, O_TMPFILE) it has no name at all until MoveTo
// names it, so even a killed process leaves nothing; elsewhere it is created
// exclusively under a name of its own beside `beside` (on Win32 marked to be
// deleted when its handle closes, which the system also does for a killed
// process). The name is NAME.TAGxxxxxxxx.tmp, or a shorter one in the same
// folder when that would be too long: a temporary name fits whenever
// `beside` does. Concurrent users in any process each get their own file.
class TempFile {
 public:
  TempFile(const std::string& beside, const char* tag);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return file_ != os::kInvalidFile; }
  // Owned by this object; writers and readers over it must not close it.
  os::File file() const { return file_; }
  // True when the file has no name (nothing to remove after a kill).
  bool unnamed() const { return name_.empty(); }
  const std::string& error() const { return error_; }
  // Closes the file and puts it at `final_name`, replacing what is there;
  // afterwards nothing is left to remove. On failure the file is gone.
  bool MoveTo(const char* final_name);

 private:
  // A free name in the folder for a file beside `beside`: `n` varies it.
  std::string Candidate(uint32_t n) const;
  bool Close();
  void Drop();

  std::string folder_;  // with its separator, "" for the current folder
  std::string base_;    // the name `beside` has in the folder
  std::string tag_;
  std::string name_;    // empty while unnamed
  std::string error_;
  os::File file_ = os::kInvalidFile;
  uint32_t seed_ = 0;
};

// Splits a path into its folder (with the separator, "" for none) and its last name.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

// The largest file whose sizes the 32-bit fields can hold.
inline constexpr int64_t kMaxFileBytes = 0xFFFFFFFFll;

// Reads until `bytes` arrived or the file ends: the count read, -1 on any
// error (also after part of the bytes arrived).
int64_t ReadFull(os::File file, void* out, uint32_t bytes);
// Writes all `bytes`: the count written (short only on failure).
int64_t WriteFull(os::File file, const void* data, uint32_t bytes);

}  // namespace quelltap::convert

#endif  // QUELLTAP_CONVERT_FILE_IO_H_
