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

void BufferedReader::Adopt(os::File file, bool owns) {
  Close();
  file_ = file;
  owns_ = owns;
  begin_ = end_ = 0;
  left_ = INT64_MAX;
  eof_ = failed_ = false;
  error_.clear();
}

bool BufferedReader::Restart(int64_t limit) {
  begin_ = end_ = 0;
  eof_ = false;
  left_ = limit;
  return !failed_ && os::SeekFile(file_, 0, os::Seek::kBegin) == 0;
}

void BufferedReader::Close() {
  if (file_ != os::kInvalidFile && owns_) os::CloseFile(file_);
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
  if (owns_ && !os::CloseFile(file_)) Failed();
  file_ = os::kInvalidFile;
  return ok_;
}

namespace {

std::atomic<uint32_t> g_temp_counter{0};

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

}  // namespace

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  *folder = path.substr(0, cut);
  *name = path.substr(cut);
}

TempFile::TempFile(const std::string& beside, const char* tag) : tag_(tag) {
  SplitPath(beside, &folder_, &base_);
  // The number only makes a clash rare; exclusive creation makes the name ours.
  seed_ = static_cast<uint32_t>(os::PerfCounter() ^ (os::PerfCounter() >> 32)) ^
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  file_ = os::CreateUnnamedFile(folder_.empty() ? "." : folder_.c_str());
  if (file_ != os::kInvalidFile) return;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string candidate = Candidate(g_temp_counter.fetch_add(1) + 1);
    file_ = os::OpenFile(candidate.c_str(), os::Open::kCreateTemporary);
    if (file_ != os::kInvalidFile) {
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

std::string TempFile::Candidate(uint32_t n) const {
  const uint32_t value = seed_ + n * 2654435761u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(value));
  const auto fits = [this](const std::string& name) {
    return name.size() <= os::kMaxNameBytes && folder_.size() + name.size() <= os::kMaxPathBytes;
  };
  std::string name = base_ + "." + tag_ + hex + ".tmp";
  if (fits(name)) return folder_ + name;
  name = std::string(".qt") + hex;
  if (fits(name)) return folder_ + name;
  // As long as the final name itself, which fits.
  size_t digits = base_.size() > 1 ? base_.size() - 1 : 1;
  if (digits > 8) digits = 8;
  return folder_ + "." + std::string(hex, digits);
}

bool TempFile::Close() {
  if (file_ == os::kInvalidFile) return true;
  const bool closed = os::CloseFile(file_);
  if (!closed) error_ = os::LastFileError();
  file_ = os::kInvalidFile;
  return closed;
}

void TempFile::Drop() {
  Close();
  if (!name_.empty()) os::DeleteFile(name_.c_str());
  name_.clear();
}

TempFile::~TempFile() { Drop(); }

bool TempFile::MoveTo(const char* final_name) {
  if (file_ == os::kInvalidFile || final_name == nullptr) return false;
  // Named and moved with the user's signals held, so that Ctrl-C or a
  // SIGTERM cannot leave the complete file under its temporary name.
  const os::SignalsHeld held;
  if (name_.empty()) {
    // Straight to the final name when it is free; else under a name of its
    // own, then over the final name, so that an older file is replaced in
    // one step.
    if (os::LinkUnnamedFile(file_, final_name)) {
      if (Close()) return true;
      os::DeleteFile(final_name);
      return false;
    }
    for (int attempt = 0; attempt < 64 && name_.empty(); ++attempt) {
      std::string candidate = Candidate(g_temp_counter.fetch_add(1) + 1);
      if (os::LinkUnnamedFile(file_, candidate.c_str())) {
        name_ = std::move(candidate);
        break;
      }
      error_ = os::LastFileError();
      os::FileFacts facts;
      if (!os::QueryFile(candidate.c_str(), &facts)) break;
    }
    if (name_.empty()) {
      Drop();
      return false;
    }
  } else if (!os::KeepFile(file_)) {
    error_ = os::LastFileError();
    Drop();
    return false;
  }
  if (!Close()) {
    Drop();
    return false;
  }
  if (!os::RenameFile(name_.c_str(), final_name)) {
    error_ = os::LastFileError();
    Drop();
    return false;
  }
  name_.clear();
  return true;
}

}  // namespace quelltap::convert
