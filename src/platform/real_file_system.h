// FileSystem on the POSIX host: plain file descriptors, no stdio buffering for
// data files (the phases read and write whole records or batches themselves).
#pragma once

#include "platform/file_system.h"

namespace pelkaro {

class RealFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             std::string* error = nullptr) override;
  bool exists(const std::string& path) override;
  std::optional<FileIdentity> identity(const std::string& path) override;
  bool is_directory(const std::string& path) override;
  std::vector<std::string> list_directory(const std::string& path) override;
  bool remove(const std::string& path, std::string* error = nullptr) override;
  bool rename(const std::string& from, const std::string& to,
              std::string* error = nullptr) override;
  bool sync_directory(const std::string& path, std::string* error = nullptr) override;
  bool get_permissions(const std::string& path, uint32_t* mode) override;
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override;
  bool set_owner(const std::string& path, uint32_t user, uint32_t group) override;
  std::string real_path(const std::string& path) override;
  bool may_write(const std::string& path, std::string* error = nullptr) override;
  bool set_permissions(const std::string& path, uint32_t mode,
                       std::string* error = nullptr) override;
};

}  // namespace pelkaro
