// Buffered reading and writing over os::File for the converters: one system
// call per buffer instead of one per unit, with the same bytes in the end.
#ifndef QUELLTAP_CONVERT_FILE_IO_H_
#define QUELLTAP_CONVERT_FILE_IO_H_

#include <cstdint>
#include <memory>
#include <new>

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

// Owns its file: closes it when destroyed.
class BufferedReader {
 public:
  explicit BufferedReader(os::File file) : file_(file) {}
  ~BufferedReader() { Close(); }
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  bool is_open() const { return file_ != os::kInvalidFile; }
  // Copies up to `bytes`; fewer only at the end of the file or on an error.
  uint32_t Read(void* out, uint32_t bytes);
  void Close();

 private:
  bool Fill();

  os::File file_;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
  bool eof_ = false;
  IoBuffer buffer_;
};

// Owns its file: flushes and closes it when destroyed.
class BufferedWriter {
 public:
  explicit BufferedWriter(os::File file) : file_(file) {}
  ~BufferedWriter() { Close(); }
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  bool is_open() const { return file_ != os::kInvalidFile; }
  // False once any write has failed; later writes are dropped.
  bool ok() const { return ok_; }
  bool Write(const void* data, uint32_t bytes);
  // Flushes, then writes `bytes` at `offset` directly and returns to the end.
  bool WriteAt(int64_t offset, const void* data, uint32_t bytes);
  bool Flush();
  // Flushes and closes; the result tells whether every byte reached the file.
  bool Close();

 private:
  os::File file_;
  uint32_t used_ = 0;
  bool ok_ = true;
  IoBuffer buffer_;
};

// Reads until `bytes` arrived or the file ends: the count read, -1 on error
// before anything arrived.
int64_t ReadFull(os::File file, void* out, uint32_t bytes);
// Writes all `bytes`: the count written (short only on failure).
int64_t WriteFull(os::File file, const void* data, uint32_t bytes);

}  // namespace quelltap::convert

#endif  // QUELLTAP_CONVERT_FILE_IO_H_
