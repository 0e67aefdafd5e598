// A File and a FileSystem that pass every call on to another one: the base of
// the test layers that watch or change only some calls (faults, counters,
// traces), so that each of them names just those and a call added to the
// seam reaches the inner file system through all of them at once.
#pragma once

#include <memory>

#include "platform/file_system.h"

namespace pelkaro {

// Passes every call to the inner file and takes on its first failure, so that
// ok() and status() answer for both.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  size_t read(void* buf, size_t n) override { return passed(inner_->read(buf, n)); }
  void write(const void* buf, size_t n) override {
    inner_->write(buf, n);
    pass_failure();
  }
  void seek(int64_t offset) override {
    inner_->seek(offset);
    pass_failure();
  }
  int64_t tell() const override { return inner_->tell(); }
  int64_t size() override { return passed(inner_->size()); }
  void sync() override {
    inner_->sync();
    pass_failure();
  }
  void truncate(int64_t length) override {
    inner_->truncate(length);
    pass_failure();
  }
  void close() override {
    inner_->close();
    pass_failure();
  }
  Status try_lock() override { return passed(inner_->try_lock()); }
  std::optional<FileIdentity> identity() override { return passed(inner_->identity()); }

 protected:
  // Takes on the inner file's failure, if any, and returns `value`.
  template <typename T>
  T passed(T value) {
    pass_failure();
    return value;
  }
  void pass_failure() {
    if (!inner_->ok()) fail(inner_->status());
  }
  File& inner() { return *inner_; }

 private:
  std::unique_ptr<File> inner_;
};

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    return inner_.open(path, mode, file);
  }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  std::optional<FileIdentity> identity(const std::string& path) override {
    return inner_.identity(path);
  }
  bool is_directory(const std::string& path) override { return inner_.is_directory(path); }
  Status list_directory(const std::string& path, std::vector<std::string>* names) override {
    return inner_.list_directory(path, names);
  }
  Status remove(const std::string& path) override { return inner_.remove(path); }
  Status rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  Status link(const std::string& from, const std::string& to) override {
    return inner_.link(from, to);
  }
  Status sync_directory(const std::string& path) override { return inner_.sync_directory(path); }
  bool get_permissions(const std::string& path, uint32_t* mode) override {
    return inner_.get_permissions(path, mode);
  }
  Status set_permissions(const std::string& path, uint32_t mode) override {
    return inner_.set_permissions(path, mode);
  }
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override {
    return inner_.get_owner(path, user, group);
  }
  Status set_owner(const std::string& path, uint32_t user, uint32_t group) override {
    return inner_.set_owner(path, user, group);
  }
  Status may_write(const std::string& path) override { return inner_.may_write(path); }
  std::string real_path(const std::string& path) override { return inner_.real_path(path); }

 protected:
  FileSystem& inner_;
};

}  // namespace pelkaro
