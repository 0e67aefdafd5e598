// A FileSystem that passes every call on to another one: the base of the
// test layers that watch or change only some calls (faults, counters), so
// that each of them names just those and a call added to the seam reaches
// the inner file system through all of them at once.
#pragma once

#include "platform/file_system.h"

namespace pelkaro {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             std::string* error = nullptr) override {
    return inner_.open(path, mode, error);
  }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  std::optional<FileIdentity> identity(const std::string& path) override {
    return inner_.identity(path);
  }
  bool is_directory(const std::string& path) override { return inner_.is_directory(path); }
  bool list_directory(const std::string& path, std::vector<std::string>* names,
                      std::string* error = nullptr) override {
    return inner_.list_directory(path, names, error);
  }
  bool remove(const std::string& path, std::string* error = nullptr) override {
    return inner_.remove(path, error);
  }
  bool rename(const std::string& from, const std::string& to,
              std::string* error = nullptr) override {
    return inner_.rename(from, to, error);
  }
  bool sync_directory(const std::string& path, std::string* error = nullptr) override {
    return inner_.sync_directory(path, error);
  }
  bool get_permissions(const std::string& path, uint32_t* mode) override {
    return inner_.get_permissions(path, mode);
  }
  bool set_permissions(const std::string& path, uint32_t mode,
                       std::string* error = nullptr) override {
    return inner_.set_permissions(path, mode, error);
  }
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override {
    return inner_.get_owner(path, user, group);
  }
  bool set_owner(const std::string& path, uint32_t user, uint32_t group) override {
    return inner_.set_owner(path, user, group);
  }
  bool may_write(const std::string& path, std::string* error = nullptr) override {
    return inner_.may_write(path, error);
  }
  std::string real_path(const std::string& path) override { return inner_.real_path(path); }

 protected:
  FileSystem& inner_;
};

}  // namespace pelkaro
