/*
 * Keeps a file system in memory: a set of directory names, and entries_ from full path to a shared
 * Node, which is a file with data or a symbolic link with a target. Two names on one node are hard
 * links, and an open MemFile holds the node itself, so it works on after its name is removed. What
 * lasts is kept apart: a file's sync() copies its data to `synced`, sync_directory() copies names
 * to durable_. crash() goes back to both, so a new file returns with its bytes only when both were
 * called.
 */
#include "testing/mem_file_system.h"

#include <algorithm>
#include <cstring>

namespace pelkaro {
namespace {

// The failure the host would give at `path`, of the kind its words mean:
// nothing at a name is kNotFound, a link refused at a create or an append
// of ours is kRefused, every other refusal an I/O error.
Status failure(const std::string& path, const char* text) {
  // The texts are matched whole, so rewording one where it is passed in can change the kind of
  // status a caller sees.
  const std::string reason = text;
  if (reason == "no such file" || reason == "no such directory" || reason == "dangling link") {
    return Status::not_found(path, reason);
  }
  if (reason == "is a link" || reason == "not a regular file") return Status::refused(path, reason);
  return Status::io_error(path, reason);
}

// Leaves `links` alone, since a node does not know its names; MemFileSystem::identity() counts
// them.
FileIdentity identity_of(const MemFileSystem::Node& node) {
  FileIdentity id;
  id.device = 1;
  id.inode = node.inode;
  id.size = static_cast<int64_t>(node.data.size());
  // The version rises by one with each write or truncate, so a rewrite of the same length still
  // shows as a change.
  id.mtime_ns = node.version;
  return id;
}

class MemFile : public File {
 public:
  MemFile(std::shared_ptr<MemFileSystem::Node> node, bool writable, bool append)
      : node_(std::move(node)), writable_(writable) {
    // Append mode only sets where the position starts; after that, writes go wherever pos_ stands.
    if (append) pos_ = static_cast<int64_t>(node_->data.size());
  }
  ~MemFile() override { close(); }

  size_t read(void* buf, size_t n) override {
    if (!node_) return 0;
    auto& data = node_->data;
    // A seek may have gone past the end. This has to be tested before the subtraction below, which
    // would wrap round.
    if (pos_ >= static_cast<int64_t>(data.size())) return 0;
    size_t got = std::min(n, data.size() - static_cast<size_t>(pos_));
    std::memcpy(buf, data.data() + pos_, got);
    pos_ += static_cast<int64_t>(got);
    return got;
  }

  void write(const void* buf, size_t n) override {
    if (!node_) return fail("write on a closed file");
    if (!writable_) return fail("write: file not open for writing");
    auto& data = node_->data;
    size_t end = static_cast<size_t>(pos_) + n;
    // A write beyond the end fills the gap with zeros: 10 bytes, a seek to 20 and a write of 5
    // give 25 bytes, with 10 to 19 zero.
    if (data.size() < end) data.resize(end, 0);
    if (n) std::memcpy(data.data() + pos_, buf, n);
    pos_ = static_cast<int64_t>(end);
    ++node_->version;
  }

  void seek(int64_t offset) override {
    if (offset < 0) return fail("seek: negative offset");
    pos_ = offset;
  }
  int64_t tell() const override { return pos_; }
  int64_t size() override { return node_ ? static_cast<int64_t>(node_->data.size()) : -1; }
  void sync() override {
    // The copy belongs to the node, so it also covers what other open files of the same node
    // wrote.
    if (node_) node_->synced = node_->data;
  }
  void close() override {
    // Only the holder gives up the lock; closing another open file of the node leaves it held. A
    // second close finds no node and does nothing.
    if (node_ && node_->lock_holder == this) node_->lock_holder = nullptr;
    node_.reset();
  }
  void truncate(int64_t length) override {
    if (!node_) return fail("truncate of a closed file");
    if (!writable_) return fail("truncate: file not open for writing");
    node_->data.resize(static_cast<size_t>(length), 0);
    ++node_->version;
  }
  Status try_lock() override {
    if (!node_) return fail("lock on a closed file"), status();
    // The holder may lock again. For others the refusal is only returned, not recorded, so the
    // file stays ok() and can be tried again.
    if (node_->lock_holder && node_->lock_holder != this) return Status::in_use({});
    node_->lock_holder = this;
    return Status();
  }
  std::optional<FileIdentity> identity() override {
    if (!node_) return fail("identity of a closed file"), std::nullopt;
    return identity_of(*node_);
  }

 private:
  std::shared_ptr<MemFileSystem::Node> node_;
  bool writable_;
  int64_t pos_ = 0;
};

}  // namespace

MemFileSystem::Node::Node() {
  // One counter serves all file systems of the process, so no two nodes share a number, links
  // included.
  static uint64_t next_inode = 1;
  inode = next_inode++;
}

MemFileSystem::MemFileSystem() {
  // The climb of parent_of() ends at one of these, "/" for absolute names and "." for relative
  // ones; without them a first create there would find no directory.
  directories_.insert("/");
  directories_.insert(".");
}

std::string MemFileSystem::parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "X" gives ".", "/X" gives "/", and "/bbs/X" gives "/bbs".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::shared_ptr<MemFileSystem::Node> MemFileSystem::follow(const std::string& path) const {
  std::string at = path;
  // Eight lookups allow seven links and then the file; a longer chain or a loop gives null, as a
  // dangling link does. Targets are looked up as stored, not relative to the link's directory.
  for (int hops = 0; hops < 8; ++hops) {
    auto it = entries_.find(at);
    if (it == entries_.end()) return nullptr;
    if (it->second->link_target.empty()) return it->second;
    at = it->second->link_target;
  }
  return nullptr;
}

bool MemFileSystem::writable(const Node& node) const {
  // The run's user is the one its files are created for (set_creator).
  if (creator_user_ == 0 || run_user == 0) return true;
  // The first class that matches decides alone: with mode 0020 the owner is refused even though
  // the group may write.
  if (node.user == creator_user_) return (node.mode & 0200) != 0;
  if (node.group == creator_group_) return (node.mode & 0020) != 0;
  return (node.mode & 0002) != 0;
}

void MemFileSystem::add_directory(const std::string& path) {
  std::string at = path;
  // Adds the missing parents too and stops at the first known one: "/a/b" on an empty system adds
  // "/a/b" and "/a".
  while (!directories_.count(at)) {
    directories_.insert(at);
    at = parent_of(at);
  }
}

void MemFileSystem::add_file(const std::string& path, const std::vector<uint8_t>& data,
                             uint32_t mode) {
  add_directory(parent_of(path));
  auto node = std::make_shared<Node>();
  node->data = data;
  // Files added this way count as synced, bytes and name, so crash() keeps them. An earlier node
  // at the path is replaced, not changed.
  node->synced = data;
  node->mode = mode;
  entries_[path] = node;
  durable_[path] = node;
}

void MemFileSystem::add_symlink(const std::string& path, const std::string& target) {
  add_directory(parent_of(path));
  auto node = std::make_shared<Node>();
  node->link_target = target;
  entries_[path] = node;
  durable_[path] = node;
}

void MemFileSystem::set_link_owner(const std::string& path, uint32_t user) {
  auto it = entries_.find(path);
  // Sets the owner of the link itself, which log_link_refused() looks at; a plain file or an
  // unknown path is left alone.
  if (it != entries_.end() && !it->second->link_target.empty()) it->second->user = user;
}

bool MemFileSystem::log_link_refused(const std::string& path) const {
  std::string at = path;
  for (int hops = 0; hops < 8; ++hops) {
    auto it = entries_.find(at);
    if (it == entries_.end() || it->second->link_target.empty()) return false;
    // One link of another owner anywhere in the chain is enough to refuse it.
    if (it->second->user != run_user && it->second->user != 0) return true;
    at = it->second->link_target;
  }
  return false;
}

std::vector<uint8_t> MemFileSystem::contents(const std::string& path) const {
  auto node = follow(path);
  // A missing file and an empty one look the same here.
  return node ? node->data : std::vector<uint8_t>();
}

bool MemFileSystem::has_file(const std::string& path) const {
  return entries_.count(path) != 0;
}

std::vector<std::string> MemFileSystem::all_files() const {
  std::vector<std::string> paths;
  for (const auto& entry : entries_) paths.push_back(entry.first);
  return paths;
}

void MemFileSystem::set_read_only_directory(const std::string& path, bool read_only) {
  if (read_only) {
    read_only_.insert(path);
  } else {
    read_only_.erase(path);
  }
}

void MemFileSystem::crash() {
  // Names come first, so that the loop sets back the nodes they lead to, including files removed
  // without a directory sync. Nodes are changed in place, so files still open on them see the old
  // bytes too. Directories, modes and owners are not rolled back.
  entries_ = durable_;
  for (auto& entry : entries_) entry.second->data = entry.second->synced;
}

Status MemFileSystem::open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  file->reset();
  if (directories_.count(path)) {
    return failure(path, "is a directory");
  }
  std::string parent = parent_of(path);
  // Null for a missing name and for a dangling link alike; entries_.count(path) tells them apart
  // below.
  auto node = follow(path);
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadWrite:
      if (!node) {
        return failure(path, "no such file");
      }
      if (mode == OpenMode::kReadWrite && !writable(*node)) {
        return failure(path, "permission denied");
      }
      *file = std::make_unique<MemFile>(node, mode == OpenMode::kReadWrite, false);
      return Status();
    case OpenMode::kCreateNew:
      // Any entry counts, even a dangling link, as with an exclusive create.
      if (entries_.count(path)) {
        return failure(path, "file exists");
      }
      break;
    // The append modes fall through, each adding its own test before those of kAppend.
    case OpenMode::kAppendNoLink:
      if (entries_.count(path) && !entries_.at(path)->link_target.empty()) {
        return failure(path, "is a link");
      }
      [[fallthrough]];
    case OpenMode::kLog:
      // The mode is tested again because kAppendNoLink passes through here as well.
      if (mode == OpenMode::kLog && log_link_refused(path)) {
        return failure(path, "a symbolic link that belongs to neither this run's user nor root");
      }
      [[fallthrough]];
    case OpenMode::kAppend:
      if (node && !writable(*node)) {
        return failure(path, "permission denied");
      }
      if (node) return *file = std::make_unique<MemFile>(node, true, true), Status();
      // Without this stop, the create below would put a new file in place of the link.
      if (entries_.count(path)) {  // dangling link
        return failure(path, "dangling link");
      }
      break;
  }
  // Only modes that create a file get this far.
  if (!directories_.count(parent)) {
    return failure(path, "no such directory");
  }
  if (read_only_.count(parent)) {
    return failure(path, "read-only directory");
  }
  node = std::make_shared<Node>();
  node->user = creator_user_;
  node->group = creator_group_;
  // The name goes into entries_ alone, so a crash before sync_directory() loses the file even if
  // its data was synced.
  entries_[path] = node;
  *file = std::make_unique<MemFile>(
      node, true,
      mode == OpenMode::kAppend || mode == OpenMode::kAppendNoLink || mode == OpenMode::kLog);
  return Status();
}

std::optional<FileIdentity> MemFileSystem::identity(const std::string& path) {
  auto node = follow(path);
  if (!node) return std::nullopt;
  FileIdentity id = identity_of(*node);
  id.links = 0;
  // Counts the names that share the node. A symbolic link has a node of its own and adds nothing.
  for (const auto& entry : entries_) id.links += entry.second == node;
  return id;
}

bool MemFileSystem::exists(const std::string& path) {
  // Links are not followed, so a dangling one exists.
  return entries_.count(path) != 0 || directories_.count(path) != 0;
}

bool MemFileSystem::is_directory(const std::string& path) {
  return directories_.count(path) != 0;
}

Status MemFileSystem::list_directory(const std::string& path, std::vector<std::string>* names) {
  if (!directories_.count(path)) {
    return failure(path, entries_.count(path) ? "not a directory" : "no such directory");
  }
  names->clear();
  auto add_child = [&](const std::string& child) {
    // "/" and "." are their own parents, so without the first test each would list itself.
    if (child != path && parent_of(child) == path) {
      // Under "/" only the leading slash goes, a bare name under "." stays whole, and elsewhere
      // the directory and its slash are cut: "/bbs/X" in "/bbs" gives "X".
      names->push_back(path == "/" ? child.substr(1)
                       : path == "." && child.find('/') == std::string::npos
                           ? child
                           : child.substr(path.size() + 1));
    }
  };
  for (const auto& entry : entries_) add_child(entry.first);
  for (const auto& dir : directories_) add_child(dir);
  std::sort(names->begin(), names->end());
  return Status();
}

Status MemFileSystem::remove(const std::string& path) {
  if (!entries_.count(path)) {
    return failure(path, "no such file");
  }
  if (read_only_.count(parent_of(path))) {
    return failure(path, "read-only directory");
  }
  // Takes away only the name, and a link rather than its target. durable_ still has it, so a crash
  // brings it back until the directory is synced.
  entries_.erase(path);
  return Status();
}

Status MemFileSystem::rename(const std::string& from, const std::string& to) {
  auto it = entries_.find(from);
  if (it == entries_.end()) {
    return failure(from, "no such file");
  }
  if (!directories_.count(parent_of(to))) {
    return failure(to, "no such directory");
  }
  if (read_only_.count(parent_of(to)) || read_only_.count(parent_of(from))) {
    return failure(to, "read-only directory");
  }
  // Copied first, because the erase invalidates `it` and could free the node. A file already at
  // `to` loses that name without an error.
  auto node = it->second;
  entries_.erase(it);
  entries_[to] = node;
  return Status();
}

Status MemFileSystem::link(const std::string& from, const std::string& to) {
  auto it = entries_.find(from);
  if (no_hard_links_) {
    return failure(to, "operation not supported");
  }
  if (it == entries_.end() || entries_.count(to)) {
    return failure(to, it == entries_.end() ? "no such file" : "file exists");
  }
  if (!directories_.count(parent_of(to)) || read_only_.count(parent_of(to))) {
    return failure(to, "read-only directory");
  }
  // Both names now share one node, so a write through either shows in both.
  entries_[to] = it->second;
  return Status();
}

Status MemFileSystem::sync_directory(const std::string& path) {
  if (!directories_.count(path)) {
    return failure(path, "no such directory");
  }
  // The old names are dropped before the present ones are copied, so removals last as well. A
  // rename between directories needs both synced: with only the target synced, a crash leaves the
  // file under both names.
  for (auto it = durable_.begin(); it != durable_.end();) {
    if (parent_of(it->first) == path) {
      it = durable_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& entry : entries_) {
    if (parent_of(entry.first) == path) durable_[entry.first] = entry.second;
  }
  return Status();
}

bool MemFileSystem::get_permissions(const std::string& path, uint32_t* mode) {
  auto node = follow(path);
  if (!node) return false;
  *mode = node->mode;
  return true;
}

Status MemFileSystem::set_permissions(const std::string& path, uint32_t mode) {
  auto node = follow(path);
  if (!node) {
    return failure(path, "no such file");
  }
  // Keeps the permission, set-id and sticky bits and drops file type bits.
  node->mode = mode & 07777;
  return Status();
}

bool MemFileSystem::get_owner(const std::string& path, uint32_t* user, uint32_t* group) {
  auto node = follow(path);
  if (!node) return false;
  *user = node->user;
  *group = node->group;
  return true;
}

Status MemFileSystem::set_owner(const std::string& path, uint32_t user, uint32_t group) {
  auto node = follow(path);
  if (!node) return failure(path, "no such file");
  if (!owner_changes_allowed_) return failure(path, "operation not permitted");
  node->user = user;
  node->group = group;
  return Status();
}

std::string MemFileSystem::real_path(const std::string& path) {
  std::string at = path;
  // Unlike follow(), this gives the last name reached even when nothing is there. Only the whole
  // path is looked up, so links among its directories stay, and a chain that is too long gives
  // back the path as passed.
  for (int hops = 0; hops < 8; ++hops) {
    auto it = entries_.find(at);
    if (it == entries_.end() || it->second->link_target.empty()) return at;
    at = it->second->link_target;
  }
  return path;
}

Status MemFileSystem::may_write(const std::string& path) {
  // Must come before the directory test below, which would say yes to a read-only directory.
  if (read_only_.count(path)) {
    return failure(path, "read-only directory");
  }
  if (directories_.count(path)) return Status();
  const auto node = follow(path);
  if (!node) {
    return failure(path, "no such file");
  }
  if (!writable(*node)) {
    return failure(path, "permission denied");
  }
  return Status();
}

void MemFileSystem::add_hard_link(const std::string& path, const std::string& other) {
  // The path must exist, as at() throws otherwise. The new name is entered as durable too, so it
  // outlives a crash.
  entries_[other] = entries_.at(path);
  durable_[other] = entries_.at(path);
}

}  // namespace pelkaro
