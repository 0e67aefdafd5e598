// FileSystem on the POSIX host: plain file descriptors, no stdio buffering for
// data files (the phases read and write whole records or batches themselves).
//
// A directory is listed once in a run: the sorted names are kept by the
// directory's device and inode (so that "." and its full path, or a link to
// it, share one listing), and every call that makes, removes or renames an
// entry brings the kept listing of that entry's directory up to date.
#pragma once

#include <map>
#include <utility>

#include "platform/file_system.h"

namespace pelkaro {

class RealFileSystem : public FileSystem {
 public:
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  bool exists(const std::string& path) override;
  std::optional<FileIdentity> identity(const std::string& path) override;
  bool is_directory(const std::string& path) override;
  Status list_directory(const std::string& path, std::vector<std::string>* names) override;
  Status remove(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status link(const std::string& from, const std::string& to) override;
  Status sync_directory(const std::string& path) override;
  bool get_permissions(const std::string& path, uint32_t* mode) override;
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override;
  Status set_owner(const std::string& path, uint32_t user, uint32_t group) override;
  std::string real_path(const std::string& path) override;
  Status may_write(const std::string& path) override;
  Status set_permissions(const std::string& path, uint32_t mode) override;

 private:
  // After a call that may have made, removed or replaced the entry `path`:
  // its directory's kept listing holds the name exactly when the entry is
  // there now. `followed_links`: the call followed a link at `path`, so a
  // file may have been made elsewhere; every kept listing is then dropped.
  void note_entry(const std::string& path, bool followed_links);

  // The sorted names of each directory listed in this run, by device and inode.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::string>> listings_;
};

}  // namespace pelkaro
