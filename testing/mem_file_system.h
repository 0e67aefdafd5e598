// An in-memory FileSystem for tests.
//
// Besides the current tree it keeps what a power loss would leave: the data a
// file had at its last sync() and the directory entries as they stood at the
// last sync_directory() of their directory. crash() throws away everything
// that was not made durable, the way a disk loses its cache, so a test can
// show that a missing fsync of a file or of its directory loses data.
//
// Paths are plain strings: "/bbs/TENNISM.DEF". A path without '/' lies in ".".
// The directories "/" and "." always exist.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pelkaro {

class MemFileSystem : public FileSystem {
 public:
  MemFileSystem();

  // Test set-up: these write durably (as if synced long ago).
  void add_directory(const std::string& path);
  // A file whose `mode` does not let the run's user write it (0444, say)
  // refuses every opening for writing, as on the real disk.
  void add_file(const std::string& path, const std::vector<uint8_t>& data, uint32_t mode = 0644);
  void add_symlink(const std::string& path, const std::string& target);
  // Test inspection: the current contents of a file (empty when missing).
  std::vector<uint8_t> contents(const std::string& path) const;
  bool has_file(const std::string& path) const;
  // Every file path of the tree, sorted.
  std::vector<std::string> all_files() const;
  // Makes a directory refuse new entries (creation and renames into it).
  void set_read_only_directory(const std::string& path, bool read_only);

  // Loses everything that was not synced: file data back to its last sync(),
  // directory entries back to their last sync_directory().
  void crash();

  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  bool exists(const std::string& path) override;
  std::optional<FileIdentity> identity(const std::string& path) override;
  bool is_directory(const std::string& path) override;
  Status list_directory(const std::string& path, std::vector<std::string>* names) override;
  Status remove(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status link(const std::string& from, const std::string& to) override;
  // A file system without hard links: link() fails as there.
  void set_no_hard_links(bool none) { no_hard_links_ = none; }
  Status sync_directory(const std::string& path) override;
  bool get_permissions(const std::string& path, uint32_t* mode) override;
  Status set_permissions(const std::string& path, uint32_t mode) override;
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override;
  Status set_owner(const std::string& path, uint32_t user, uint32_t group) override;
  std::string real_path(const std::string& path) override;
  // A directory made read-only refuses; so does a file whose permission bits
  // do not let the run's user write it (owner, group or others, as the host
  // checks them for a user other than root).
  Status may_write(const std::string& path) override;
  // Test set-up: a second name for the file at `path`.
  void add_hard_link(const std::string& path, const std::string& other);
  // Test set-up: the owner and group that the files the run creates get (the
  // run's user: 1000 unless set, the owner of every file set up), and
  // whether the run may give a file another owner (as root may).
  void set_creator(uint32_t user, uint32_t group) {
    creator_user_ = user;
    creator_group_ = group;
  }
  void set_owner_changes_allowed(bool allowed) { owner_changes_allowed_ = allowed; }

  // Test set-up: the owner of the symbolic link at `path` itself (a link
  // belongs to run_user unless set). The log follows a link only when it
  // belongs to run_user or root (0).
  void set_link_owner(const std::string& path, uint32_t user);
  uint32_t run_user = 1000;

  struct Node {
    Node();
    std::vector<uint8_t> data;
    std::vector<uint8_t> synced;
    uint32_t mode = 0644;
    uint32_t user = 1000, group = 1000;
    std::string link_target;            // non-empty for a symbolic link
    uint64_t inode;                     // a new one for every node
    int64_t version = 0;                // counts the writes: the modification time
    const void* lock_holder = nullptr;  // the handle that holds the lock
  };

 private:
  using Entries = std::map<std::string, std::shared_ptr<Node>>;
  static std::string parent_of(const std::string& path);
  // The first link on the way from `path` that the log may not follow.
  bool log_link_refused(const std::string& path) const;
  std::shared_ptr<Node> follow(const std::string& path) const;
  // Whether the run's user may open `node` for writing.
  bool writable(const Node& node) const;

  Entries entries_;  // current tree
  Entries durable_;  // entries as a crash would leave them
  std::set<std::string> directories_;
  std::set<std::string> read_only_;
  uint32_t creator_user_ = 1000, creator_group_ = 1000;
  bool owner_changes_allowed_ = true;
  bool no_hard_links_ = false;
};

}  // namespace pelkaro
