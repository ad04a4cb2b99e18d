#include "convert/file_io.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quelltap::convert {

int64_t ReadFull(os::File file, void* out, uint32_t bytes) {
  auto* p = static_cast<uint8_t*>(out);
  uint32_t got = 0;
  while (got < bytes) {
    const int32_t r = os::ReadFile(file, p + got, bytes - got);
    if (r < 0) return -1;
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
  const uint32_t want = left_ < buffer_.size() ? static_cast<uint32_t>(left_) : buffer_.size();
  const int64_t r = want == 0 ? 0 : ReadFull(file_, buffer_.data(), want);
  if (r < 0) {
    failed_ = true;
    error_ = os::LastFileError();
  }
  if (r <= 0) {
    eof_ = true;
    return false;
  }
  left_ -= r;
  if (r < want || left_ == 0) eof_ = true;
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

void BufferedWriter::Failed() {
  if (ok_) error_ = os::LastFileError();
  ok_ = false;
}

bool BufferedWriter::Flush() {
  if (used_ == 0 || file_ == os::kInvalidFile) return ok_;
  if (ok_ && WriteFull(file_, buffer_.data(), used_) != used_) Failed();
  used_ = 0;
  return ok_;
}

bool BufferedWriter::Write(const void* data, uint32_t bytes) {
  if (!ok_ || file_ == os::kInvalidFile) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  if (bytes >= buffer_.size()) {
    if (!Flush()) return false;
    if (WriteFull(file_, p, bytes) != bytes) Failed();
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
      WriteFull(file_, data, bytes) != bytes || os::SeekFile(file_, 0, os::Seek::kEnd) < 0) {
    Failed();
  }
  return ok_;
}

bool BufferedWriter::Close() {
  if (file_ == os::kInvalidFile) return ok_;
  Flush();
  if (!os::CloseFile(file_)) Failed();
  file_ = os::kInvalidFile;
  return ok_;
}

namespace {
std::atomic<uint32_t> g_temp_counter{0};
}  // namespace

TempFile::TempFile(const std::string& beside, const char* tag) {
  // Exclusive creation makes the name ours; the number only makes a clash rare.
  const uint32_t seed = static_cast<uint32_t>(os::PerfCounter() ^ (os::PerfCounter() >> 32)) ^
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  for (int attempt = 0; attempt < 64; ++attempt) {
    char suffix[32];
    const uint32_t n = seed + (g_temp_counter.fetch_add(1) + 1) * 2654435761u;
    std::snprintf(suffix, sizeof suffix, ".%s%08x.tmp", tag, static_cast<unsigned>(n));
    std::string candidate = beside + suffix;
    const os::File file = os::OpenFile(candidate.c_str(), os::Open::kCreateNew);
    if (file != os::kInvalidFile) {
      os::CloseFile(file);
      // Moved, not copied: a copy could fail for want of memory and leave
      // the created file with no owner to remove it.
      name_ = std::move(candidate);
      return;
    }
    error_ = os::LastFileError();
    os::FileFacts facts;
    if (!os::QueryFile(candidate.c_str(), &facts)) return;  // not a clash: the folder refuses
  }
}

TempFile::~TempFile() {
  if (!name_.empty()) os::DeleteFile(name_.c_str());
}

bool TempFile::MoveTo(const char* final_name) {
  if (name_.empty()) return false;
  if (!os::RenameFile(name_.c_str(), final_name)) {
    error_ = os::LastFileError();
    return false;
  }
  name_.clear();
  return true;
}

}  // namespace quelltap::convert
