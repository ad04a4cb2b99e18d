#include "convert/file_io.h"

#include <cstring>

namespace quelltap::convert {

int64_t ReadFull(os::File file, void* out, uint32_t bytes) {
  auto* p = static_cast<uint8_t*>(out);
  uint32_t got = 0;
  while (got < bytes) {
    const int32_t r = os::ReadFile(file, p + got, bytes - got);
    if (r < 0) return got == 0 ? -1 : got;
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  return got;
}

int64_t WriteFull(os::File file, const void* data, uint32_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t put = 0;
  while (put < bytes) {
    const int32_t r = os::WriteFile(file, p + put, bytes - put);
    if (r <= 0) break;
    put += static_cast<uint32_t>(r);
  }
  return put;
}

bool BufferedReader::Fill() {
  if (eof_ || file_ == os::kInvalidFile) return false;
  const int64_t r = ReadFull(file_, buffer_.data(), buffer_.size());
  if (r <= 0) {
    eof_ = true;
    return false;
  }
  if (r < buffer_.size()) eof_ = true;
  begin_ = 0;
  end_ = static_cast<uint32_t>(r);
  return true;
}

uint32_t BufferedReader::Read(void* out, uint32_t bytes) {
  auto* p = static_cast<uint8_t*>(out);
  uint32_t got = 0;
  while (got < bytes) {
    if (begin_ == end_ && !Fill()) break;
    uint32_t n = end_ - begin_;
    if (n > bytes - got) n = bytes - got;
    std::memcpy(p + got, buffer_.data() + begin_, n);
    begin_ += n;
    got += n;
  }
  return got;
}

void BufferedReader::Close() {
  if (file_ != os::kInvalidFile) os::CloseFile(file_);
  file_ = os::kInvalidFile;
}

bool BufferedWriter::Flush() {
  if (used_ == 0 || file_ == os::kInvalidFile) return ok_;
  if (ok_ && WriteFull(file_, buffer_.data(), used_) != used_) ok_ = false;
  used_ = 0;
  return ok_;
}

bool BufferedWriter::Write(const void* data, uint32_t bytes) {
  if (!ok_ || file_ == os::kInvalidFile) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  if (bytes >= buffer_.size()) {
    if (!Flush()) return false;
    if (WriteFull(file_, p, bytes) != bytes) ok_ = false;
    return ok_;
  }
  if (used_ + bytes > buffer_.size() && !Flush()) return false;
  std::memcpy(buffer_.data() + used_, p, bytes);
  used_ += bytes;
  return true;
}

bool BufferedWriter::WriteAt(int64_t offset, const void* data, uint32_t bytes) {
  if (!Flush() || file_ == os::kInvalidFile) return false;
  if (os::SeekFile(file_, offset, os::Seek::kBegin) != offset ||
      WriteFull(file_, data, bytes) != bytes) {
    ok_ = false;
  }
  os::SeekFile(file_, 0, os::Seek::kEnd);
  return ok_;
}

bool BufferedWriter::Close() {
  if (file_ == os::kInvalidFile) return ok_;
  Flush();
  os::CloseFile(file_);
  file_ = os::kInvalidFile;
  return ok_;
}

}  // namespace quelltap::convert
