/*
 * Answers each file call from a map of in-memory nodes, keyed by resolved names, and falls back on
 * the file system below for names without an entry. A call first turns its path into a key; at
 * that key a node is a file of the overlay and a null hides whatever stands below. Files move from
 * below into the map through node_at, which copies them once. Handles share the node they were
 * opened on, so what one writes the others read. Creates, renames and removals ask
 * may_change_entry before they alter the map, so a refused one leaves it as it was.
 */
#include "platform/dry_run_file_system.h"

#include <algorithm>
#include <cstring>

namespace pelkaro {
namespace {

// The system's words for the failures the overlay decides itself.
constexpr const char* kNoSuchFile = "No such file or directory";
constexpr const char* kFileExists = "File exists";
constexpr const char* kIsALink = "Too many levels of symbolic links";
// Files made by the run carry a device of their own: no file below has it.
constexpr uint64_t kOverlayDevice = ~uint64_t(0);

void set_error(std::string* error, const char* text) {
  if (error) *error = text;
}

// "data/base" gives "data", "/base" gives "/" and a bare "base" gives ".", so there is always a
// directory to ask about.
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name within its directory, as list_directory gives it.
std::string leaf_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `leaf` in the directory `dir` as real_path gives it.
std::string in_real_directory(const std::string& dir, const std::string& leaf) {
  // A leaf without "./" keeps keys in one spelling, and parent_of turns it back into ".".
  if (dir == ".") return leaf;
  return dir == "/" ? "/" + leaf : dir + "/" + leaf;
}

// A handle has its own position and write right, while bytes, identity and lock live in the shared
// node. A null node_ means the handle is closed.
class OverlayFile : public File {
 public:
  OverlayFile(std::shared_ptr<DryRunFileSystem::Node> node, bool writable, bool append)
      : node_(std::move(node)), writable_(writable) {
    if (append) pos_ = static_cast<int64_t>(node_->data.size());
  }
  // A handle dropped without close() must still give up its lock, or lock_holder would point at a
  // dead object and keep other handles busy.
  ~OverlayFile() override { close(); }

  size_t read(void* buf, size_t n) override {
    if (!node_) return fail("read on a closed file"), 0;
    const auto& data = node_->data;
    // A position at or past the end reads nothing and is no failure. The check also keeps the
    // subtraction below from wrapping around.
    if (pos_ >= static_cast<int64_t>(data.size())) return 0;
    const size_t got = std::min(n, data.size() - static_cast<size_t>(pos_));
    std::memcpy(buf, data.data() + pos_, got);
    pos_ += static_cast<int64_t>(got);
    return got;
  }
  void write(const void* buf, size_t n) override {
    if (!node_) return fail("write on a closed file");
    if (!writable_) return fail("Bad file descriptor");
    auto& data = node_->data;
    const size_t end = static_cast<size_t>(pos_) + n;
    // A write past the end fills the gap with zeros: with 4 bytes, position 10 and n = 3, the file
    // grows to 13 and bytes 4 to 9 are zero.
    if (data.size() < end) data.resize(end, 0);
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (n) std::memcpy(data.data() + pos_, buf, n);
    pos_ = static_cast<int64_t>(end);
    touched();
  }
  void seek(int64_t offset) override {
    // Going past the end is allowed; the file grows only when something is written there.
    if (offset < 0) return fail("Invalid argument");
    pos_ = offset;
  }
  int64_t tell() const override { return pos_; }
  int64_t size() override { return node_ ? static_cast<int64_t>(node_->data.size()) : -1; }
  void sync() override {}
  void truncate(int64_t length) override {
    if (!node_) return fail("truncate of a closed file");
    if (!writable_ || length < 0) return fail("Invalid argument");
    // Growing fills with zeros. The position stays where it was, so after a cut to 0 a write at
    // position 100 leaves 100 zeros before it.
    node_->data.resize(static_cast<size_t>(length), 0);
    touched();
  }
  void close() override {
    // Only the holder clears the lock, so closing another handle of the same node does not release
    // it.
    if (node_ && node_->lock_holder == this) node_->lock_holder = nullptr;
    node_.reset();
  }
  LockResult try_lock() override {
    if (!node_) return fail("lock on a closed file"), LockResult::kFailed;
    if (node_->lock_holder && node_->lock_holder != this) return LockResult::kBusy;
    // The original is locked below once per node: original_locked stays set after the handle
    // closes, and the next handle to lock this node does not ask below again.
    if (node_->original && !node_->original_locked) {
      const LockResult below = node_->original->try_lock();
      // The failure was recorded on the original's handle; it is copied here because the caller
      // checks this one.
      if (below == LockResult::kFailed) fail(node_->original->error());
      if (below != LockResult::kLocked) return below;
      node_->original_locked = true;
    }
    // Set last, so that a lock refused below leaves the copy without a holder.
    node_->lock_holder = this;
    return LockResult::kLocked;
  }
  std::optional<FileIdentity> identity() override {
    if (!node_) return fail("identity of a closed file"), std::nullopt;
    FileIdentity id = node_->identity;
    id.size = static_cast<int64_t>(node_->data.size());
    return id;
  }

 private:
  // A write moves the modification time on, as the disk's clock would.
  void touched() { ++node_->identity.mtime_ns; }

  // Shared ownership keeps the bytes readable through an open handle after its name is removed or
  // replaced.
  std::shared_ptr<DryRunFileSystem::Node> node_;
  bool writable_;
  int64_t pos_ = 0;
};

}  // namespace

// A fresh inode number for each node means that two files made by the run never pass same_file()
// for one another, even when they follow each other at one name.
std::shared_ptr<DryRunFileSystem::Node> DryRunFileSystem::new_node() {
  auto node = std::make_shared<Node>();
  node->identity.device = kOverlayDevice;
  node->identity.inode = next_inode_++;
  return node;
}

// `path` must already be a key from name_key or file_key; it is looked up as it stands.
std::shared_ptr<DryRunFileSystem::Node> DryRunFileSystem::node_at(const std::string& path,
                                                                  std::string* error) {
  auto it = overlay_.find(path);
  if (it != overlay_.end()) {
    if (!it->second) set_error(error, kNoSuchFile);
    return it->second;
  }
  // First use of a file below: copied whole, with its identity.
  std::unique_ptr<File> original = below_.open(path, OpenMode::kRead, error);
  if (!original) return nullptr;
  const int64_t length = original->size();
  const std::optional<FileIdentity> id = original->identity();
  auto node = std::make_shared<Node>();
  if (length > 0) {
    node->data.resize(static_cast<size_t>(length));
    original->seek(0);
    // A short read is recorded on the original, so the check below turns the copy down. The entry
    // is stored only at the end, and a partial copy never gets into the overlay.
    if (original->read(node->data.data(), node->data.size()) != node->data.size()) {
      original->fail("the file shrank while it was read");
    }
  }
  if (!original->ok() || !id) {
    if (error) *error = original->error();
    return nullptr;
  }
  node->identity = *id;
  below_.get_permissions(path, &node->mode);
  below_.get_owner(path, &node->user, &node->group);
  node->original = std::move(original);
  overlay_[path] = node;
  return node;
}

std::string DryRunFileSystem::name_key(const std::string& path) {
  return in_real_directory(below_.real_path(parent_of(path)), leaf_of(path));
}

std::string DryRunFileSystem::file_key(const std::string& path) {
  const std::string name = name_key(path);
  // An entry at the name itself wins, a null one too: a link the run removed stays removed and is
  // not followed to its old target.
  if (overlay_.count(name) || !below_.exists(name)) return name;
  return below_.real_path(name);
}

bool DryRunFileSystem::may_change_entry(const std::string& key, std::string* error) {
  const std::string dir = parent_of(key);
  // The overlay holds files only, so directories are looked for below.
  if (!below_.is_directory(dir)) return set_error(error, kNoSuchFile), false;
  return below_.may_write(dir, error);
}

bool DryRunFileSystem::may_write(const std::string& path, std::string* error) {
  auto it = overlay_.find(file_key(path));
  if (it == overlay_.end()) return below_.may_write(path, error);
  if (!it->second) return set_error(error, kNoSuchFile), false;
  return true;
}

// Must run before the caller overwrites the entry. A file that cannot be read is not kept, and the
// caller goes on without it.
void DryRunFileSystem::keep_replaced(const std::string& key) {
  std::string ignored;
  if (auto node = node_at(key, &ignored)) replaced_[key] = node;
}

std::optional<std::vector<uint8_t>> DryRunFileSystem::contents(const std::string& path) {
  const std::string key = file_key(path);
  auto it = overlay_.find(key);
  if (it != overlay_.end()) {
    if (!it->second) return std::nullopt;
    return it->second->data;
  }
  // Read straight from below and not through node_at, which would add an entry and make changed()
  // true for a mere look.
  std::unique_ptr<File> file = below_.open(key, OpenMode::kRead);
  if (!file) return std::nullopt;
  const int64_t length = file->size();
  // A size of -1 is taken as 0 here, and the ok() check then rejects the file.
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(length, 0)));
  if (!data.empty() && file->read(data.data(), data.size()) != data.size()) return std::nullopt;
  if (!file->ok()) return std::nullopt;
  return data;
}

std::optional<std::vector<uint8_t>> DryRunFileSystem::replaced_contents(const std::string& path) {
  auto it = replaced_.find(file_key(path));
  if (it == replaced_.end()) return std::nullopt;
  // No null check is needed: keep_replaced and take_as_found store only real nodes.
  return it->second->data;
}

void DryRunFileSystem::take_as_found() {
  for (auto it = replaced_.begin(); it != replaced_.end();) {
    auto now = overlay_.find(it->first);
    if (now == overlay_.end() || !now->second) {
      // With nothing at the name now, the phases find no file there, so the older bytes are
      // forgotten.
      it = replaced_.erase(it);
      continue;
    }
    // A copy: a phase that writes in place must not change what it found.
    auto found = std::make_shared<Node>();
    found->data = now->second->data;
    found->identity = now->second->identity;
    it->second = found;
    ++it;
  }
}

bool DryRunFileSystem::changed(const std::string& path) {
  // Any entry counts: a file opened for writing has one before its first write, and a removed name
  // has a null one.
  return overlay_.count(file_key(path)) != 0;
}

std::unique_ptr<File> DryRunFileSystem::open(const std::string& path, OpenMode mode,
                                             std::string* error) {
  // Opening follows a link at the name, except where the host refuses one.
  const std::string name = name_key(path);
  // Creating must see a link at the name as something that exists, so it does not follow it.
  const std::string key = mode == OpenMode::kCreateNew ? name : file_key(path);
  auto it = overlay_.find(key);
  const bool in_overlay = it != overlay_.end() && it->second;
  const bool hidden = it != overlay_.end() && !it->second;
  // At most one of the three flags is true. With none, or with hidden, there is no file at the key
  // and the creating modes may make one.
  const bool below = !in_overlay && !hidden && below_.exists(key);
  switch (mode) {
    case OpenMode::kRead:
      if (in_overlay) return std::make_unique<OverlayFile>(it->second, false, false);
      if (hidden) return set_error(error, kNoSuchFile), nullptr;
      return below_.open(key, mode, error);
    case OpenMode::kReadWrite:
      // Asked before node_at, so a refused file is not copied.
      if (below && !below_.may_write(key, error)) return nullptr;
      if (auto node = node_at(key, error)) return std::make_unique<OverlayFile>(node, true, false);
      return nullptr;
    case OpenMode::kCreateNew:
      if (in_overlay || below) return set_error(error, kFileExists), nullptr;
      break;
    case OpenMode::kAppendNoLink:
      // A link at the name itself is refused; links among the directories
      // above it are followed, as the host does.
      if (key != name) return set_error(error, kIsALink), nullptr;
      [[fallthrough]];
    case OpenMode::kAppend:
    case OpenMode::kLog:  // a dry run opens no log; like an append if asked
      if (in_overlay || below) {
        if (below && !below_.may_write(key, error)) return nullptr;
        if (auto node = node_at(key, error)) {
          return std::make_unique<OverlayFile>(node, true, true);
        }
        return nullptr;
      }
      break;
  }
  // Reached only by the creating modes with no file at the key. The new file is empty, so an
  // append also starts at 0.
  if (!may_change_entry(key, error)) return nullptr;
  auto node = new_node();
  overlay_[key] = node;
  return std::make_unique<OverlayFile>(node, true, false);
}

bool DryRunFileSystem::exists(const std::string& path) {
  const std::string name = name_key(path);
  auto it = overlay_.find(name);
  if (it != overlay_.end()) return it->second != nullptr;
  return below_.exists(name);
}

std::optional<FileIdentity> DryRunFileSystem::identity(const std::string& path) {
  const std::string key = file_key(path);
  auto it = overlay_.find(key);
  if (it == overlay_.end()) return below_.identity(key);
  if (!it->second) return std::nullopt;
  FileIdentity id = it->second->identity;
  id.size = static_cast<int64_t>(it->second->data.size());
  // The count from below is dropped: one for this name, plus one for each other name on the same
  // node.
  id.links = 1;
  for (const auto& [name, node] : overlay_) {
    if (name != key && node == it->second) ++id.links;
  }
  return id;
}

std::vector<std::string> DryRunFileSystem::list_directory(const std::string& path) {
  std::vector<std::string> names = below_.list_directory(path);
  const std::string dir = below_.real_path(path);
  for (const auto& [name, node] : overlay_) {
    if (parent_of(name) != dir) continue;
    const std::string leaf = leaf_of(name);
    auto at = std::find(names.begin(), names.end(), leaf);
    if (node && at == names.end()) names.push_back(leaf);
    // A file made and then removed by the run was never in the listing below, so there may be
    // nothing to erase.
    if (!node && at != names.end()) names.erase(at);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool DryRunFileSystem::remove(const std::string& path, std::string* error) {
  if (!exists(path)) return set_error(error, kNoSuchFile), false;
  const std::string name = name_key(path);
  if (!may_change_entry(name, error)) return false;
  keep_replaced(name);
  // The null entry has to stay; erasing it would let the file below show again.
  overlay_[name] = nullptr;
  return true;
}

bool DryRunFileSystem::rename(const std::string& from, const std::string& to, std::string* error) {
  if (!exists(from)) return set_error(error, kNoSuchFile), false;
  const std::string source = name_key(from);
  const std::string target = name_key(to);
  if (!may_change_entry(source, error) || !may_change_entry(target, error)) return false;
  // Fetched after both directories have agreed. The same node then goes to the new name, so
  // identity and open handles go with it.
  std::shared_ptr<Node> node = node_at(source, error);
  if (!node) return false;
  // Without this return, hiding the source below would hide the file itself.
  if (source == target) return true;
  if (exists(target)) keep_replaced(target);
  overlay_[target] = node;
  overlay_[source] = nullptr;
  return true;
}

bool DryRunFileSystem::sync_directory(const std::string& path, std::string* error) {
  if (!below_.is_directory(path)) return set_error(error, kNoSuchFile), false;
  return true;
}

bool DryRunFileSystem::get_permissions(const std::string& path, uint32_t* mode) {
  const std::string key = file_key(path);
  auto it = overlay_.find(key);
  if (it == overlay_.end()) return below_.get_permissions(key, mode);
  if (!it->second) return false;
  *mode = it->second->mode;
  return true;
}

bool DryRunFileSystem::set_permissions(const std::string& path, uint32_t mode, std::string* error) {
  // The mode lives in the node, so a change of mode alone copies the file into the overlay.
  std::shared_ptr<Node> node = node_at(file_key(path), error);
  if (!node) return false;
  // Only the low 12 bits are kept: 0100644 becomes 0644.
  node->mode = mode & 07777;
  return true;
}

bool DryRunFileSystem::get_owner(const std::string& path, uint32_t* user, uint32_t* group) {
  const std::string key = file_key(path);
  auto it = overlay_.find(key);
  if (it == overlay_.end()) return below_.get_owner(key, user, group);
  if (!it->second) return false;
  *user = it->second->user;
  *group = it->second->group;
  return true;
}

bool DryRunFileSystem::set_owner(const std::string& path, uint32_t user, uint32_t group) {
  std::string ignored;
  std::shared_ptr<Node> node = node_at(file_key(path), &ignored);
  if (!node) return false;
  node->user = user;
  node->group = group;
  return true;
}

std::string DryRunFileSystem::real_path(const std::string& path) {
  // The overlay holds no links: a name it knows is resolved by its directory.
  const std::string key = file_key(path);
  // A hidden name also gives its key, with the directory resolved, and is not looked up below.
  if (overlay_.count(key)) return key;
  return below_.real_path(path);
}

}  // namespace pelkaro
