// Which file a name stands for, learnt with one look at the name: two names
// are one file when device and inode (on Windows, volume and file index)
// agree, whatever links lead there.
#ifndef QUELLTAP_TOOLS_FILE_IDENTITY_H_
#define QUELLTAP_TOOLS_FILE_IDENTITY_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quelltap::tool {

struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t bytes = -1;  // -1: not a regular file, or absent

  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && device == o.device && inode == o.inode;
  }
};

struct FileIdentityHash {
  size_t operator()(const FileIdentity& id) const {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// Follows links; never opens anything that could block.
FileIdentity IdentityOf(const std::string& path);

// The name made absolute against `cwd` and normalised, for comparing names
// of files that do not exist yet.
std::string PathKey(const std::string& path, const std::filesystem::path& cwd);

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_FILE_IDENTITY_H_
