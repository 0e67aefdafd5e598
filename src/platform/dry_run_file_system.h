// The file system of a dry run (-n): the phases run on it exactly as on the
// host's, and the host sees no call that changes anything.
//
// Reads go to the file system below. Every changing call (a create, a write,
// a truncate, a rename, a remove, a sync, a permission or owner change) goes
// to an overlay held in memory on top of it: a file opened for writing is
// first copied into the overlay whole, a removed or renamed name is hidden.
// So every later call sees the files as a real run would have left them,
// while the disk keeps what it had. Syncs do nothing and always work: there
// is nothing to make durable.
//
// Each changing call first asks the file system below whether the host would
// let the run make it (may_write of the file or of its directory), so that a
// dry run is refused where the real run would be: a read-only directory for
// the temporary file, a data file the run may not write.
//
// Locks are no change: a file read from below is locked below, so a dry run
// waits for a running run and is waited for like one. A file of the overlay
// is locked in the overlay (a file copied from below also below).
//
// A copied file keeps the identity of the file it was copied from (device,
// inode, size, modification time) until it is written; each write moves its
// modification time on, so the checks that a data file is still the one read
// see what they would see on the disk.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pelkaro {

class DryRunFileSystem : public FileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& below) : below_(below) {}

  // One file of the overlay. Shared by its open handles and its names.
  struct Node {
    std::vector<uint8_t> data;
    FileIdentity identity;
    uint32_t mode = 0644;
    uint32_t user = 0, group = 0;
    const void* lock_holder = nullptr;
    // For a file copied from below: a handle on the original, so that a
    // lock on the copy is also taken on the file below.
    std::unique_ptr<File> original;
    bool original_locked = false;
  };

  // The bytes at `path` as the run left them (the overlay's, else the file
  // below); none when nothing readable stands there.
  std::optional<std::vector<uint8_t>> contents(const std::string& path);
  // The bytes the file at `path` held just before the run last replaced it
  // by a rename or removed it; none when the run did neither. A rewrite
  // replaces the message file: this is the file its phase read.
  std::optional<std::vector<uint8_t>> replaced_contents(const std::string& path);
  // Takes the files as they stand now for the ones the phases find: a file
  // replaced before (by the settling of what an earlier run left) counts as
  // replaced by what stands at its name now, so that replaced_contents()
  // gives the file the phases read, whether or not they replace it again.
  void take_as_found();
  // True once the run changed anything at `path`.
  bool changed(const std::string& path);

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             std::string* error = nullptr) override;
  bool exists(const std::string& path) override;
  std::optional<FileIdentity> identity(const std::string& path) override;
  bool is_directory(const std::string& path) override { return below_.is_directory(path); }
  std::vector<std::string> list_directory(const std::string& path) override;
  bool remove(const std::string& path, std::string* error = nullptr) override;
  bool rename(const std::string& from, const std::string& to,
              std::string* error = nullptr) override;
  bool sync_directory(const std::string& path, std::string* error = nullptr) override;
  bool get_permissions(const std::string& path, uint32_t* mode) override;
  bool set_permissions(const std::string& path, uint32_t mode,
                       std::string* error = nullptr) override;
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override;
  bool set_owner(const std::string& path, uint32_t user, uint32_t group) override;
  std::string real_path(const std::string& path) override;
  bool may_write(const std::string& path, std::string* error = nullptr) override;

 private:
  // A name of the overlay: a file, or (null) a name hidden from below.
  using Entry = std::shared_ptr<Node>;
  // The overlay's names are keys: the real path of the directory (links
  // resolved, as the file system below resolves them) and the name in it, so
  // that a relative name and an absolute one, or a name through a linked
  // directory, reach the same entry. name_key keeps a link at the name
  // itself (what a rename, a remove, a create see); file_key follows a link
  // of the file system below to its file (what an open sees).
  std::string name_key(const std::string& path);
  std::string file_key(const std::string& path);
  // The overlay's file at `key`, copied from below on first use; null, with
  // the reason in *error, when there is none.
  std::shared_ptr<Node> node_at(const std::string& key, std::string* error);
  std::shared_ptr<Node> new_node();
  // Whether the directory of `key` stands and takes new, renamed and
  // removed entries; the reason in *error when not.
  bool may_change_entry(const std::string& key, std::string* error);
  // Keeps what stood at `key` before it is replaced or removed.
  void keep_replaced(const std::string& key);

  FileSystem& below_;
  std::map<std::string, Entry> overlay_;
  std::map<std::string, std::shared_ptr<Node>> replaced_;
  uint64_t next_inode_ = 1;
};

}  // namespace pelkaro
