// The play file and its hand-over between the application threads (which
// open and close it) and the input thread (which reads it and closes it at
// its end).
#ifndef QUELLTAP_MONITOR_PLAY_FILE_H_
#define QUELLTAP_MONITOR_PLAY_FILE_H_

#include <cstdint>

namespace quelltap::monitor {

enum class PlayRead {
  kNoFile,  // no play file is open
  kFrame,   // `frame` holds the next 34 bytes
  kEnded,   // fewer than 34 bytes were left: the file is closed now
};

// Input thread, once per tick.
PlayRead ReadPlayFrame(uint8_t* frame);

// Any thread: closes the play file if one is open; returns once no read goes
// through it any more.
void ClosePlayFile();

// Any thread: makes `path`, positioned at `offset` bytes, the play file in
// place of any other. False when it cannot be opened, and when the monitor is
// not started or stops meanwhile (nothing would read it to its end); the
// file is not left open then.
bool OpenPlayFile(const char* path, uint32_t offset);

bool PlayFileOpen();

// Tests only: runs on the input thread after it has taken the handle and
// before it reads through it (nullptr: nothing).
using PlayReadHook = void (*)();
void SetPlayReadHook(PlayReadHook hook);

}  // namespace quelltap::monitor

#endif  // QUELLTAP_MONITOR_PLAY_FILE_H_
