/*
 * Answers file operations from an overlay in memory laid over a real file system, so that changes
 * stay in memory and the files below are only read and locked. overlay_ maps a resolved name to
 * its Node; a null Node marks a name as removed, and a name without an entry is answered from
 * below_. Operations turn a path into a key with name_key or file_key before they look it up, and
 * node_at brings a file from below into the overlay. Open handles share the Node, so they see each
 * other's writes. replaced_ keeps what stood at a name before it was removed or renamed over.
 */
#include "storage/dry_run_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace pelkaro {
namespace {

// The system's words for the failures the overlay decides itself.
constexpr const char* kNoSuchFile = "No such file or directory";
constexpr const char* kFileExists = "File exists";
constexpr const char* kIsALink = "Too many levels of symbolic links";
// Files made by the run carry a device of their own: no file below has it.
constexpr uint64_t kOverlayDevice = ~uint64_t(0);
// The most a run of written bytes grows to by writes that follow it: a file
// written from start to end is held in runs of this size, so that growing
// one never leaves more than half of it unused (and never copies more).
constexpr size_t kRunMost = size_t{256} * 1024;

Status no_such_file(const std::string& path) {
  return Status::not_found(path, kNoSuchFile);
}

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
  // A bare leaf stays bare, so that parent_of gives "." for it again and list_directory finds it
  // under that directory.
  if (dir == ".") return leaf;
  return dir == "/" ? "/" + leaf : dir + "/" + leaf;
}

// A handle with a position of its own on a shared Node. It keeps the Node alive, so it goes on
// working after its name is removed or renamed, as an open file does on disk.
class OverlayFile : public File {
 public:
  OverlayFile(std::shared_ptr<DryRunFileSystem::Node> node, bool writable, bool append)
      : node_(std::move(node)), writable_(writable) {
    if (append) pos_ = node_->length;
  }
  ~OverlayFile() override { close(); }

  size_t read(void* buf, size_t n) override {
    if (!node_) return fail("read on a closed file"), 0;
    size_t got = 0;
    const Status read = node_->read_at(pos_, static_cast<uint8_t*>(buf), n, &got);
    if (!read.ok()) fail(read.reason());
    // Bytes got before a failure still count, so the position moves past them.
    pos_ += static_cast<int64_t>(got);
    return got;
  }
  void write(const void* buf, size_t n) override {
    if (!node_) return fail("write on a closed file");
    if (!writable_) return fail("Bad file descriptor");
    node_->write_at(pos_, static_cast<const uint8_t*>(buf), n);
    pos_ += static_cast<int64_t>(n);
    touched();
  }
  void seek(int64_t offset) override {
    if (offset < 0) return fail("Invalid argument");
    pos_ = offset;
  }
  int64_t tell() const override { return pos_; }
  int64_t size() override { return node_ ? node_->length : -1; }
  void sync() override {}
  void truncate(int64_t length) override {
    if (!node_) return fail("truncate of a closed file");
    if (!writable_ || length < 0) return fail("Invalid argument");
    node_->truncate(length);
    touched();
  }
  void close() override {
    // Only the handle that holds the lock gives it up. The lock on the file below stays with the
    // Node's own handle, which is why original_locked is not reset here.
    if (node_ && node_->lock_holder == this) node_->lock_holder = nullptr;
    node_.reset();
  }
  Status try_lock() override {
    if (!node_) return fail("lock on a closed file"), status();
    if (node_->lock_holder && node_->lock_holder != this) return Status::in_use({});
    // The file below is locked once, through the Node's handle, so that other processes are held
    // out as well. A lock in use is returned but not recorded as a failure of this handle, because
    // the caller may try again.
    if (node_->original && !node_->original_locked) {
      const Status below = node_->original->try_lock();
      if (!below.is(Status::Kind::kInUse)) fail(below);
      if (!below.ok()) return below;
      node_->original_locked = true;
    }
    node_->lock_holder = this;
    return Status();
  }
  std::optional<FileIdentity> identity() override {
    if (!node_) return fail("identity of a closed file"), std::nullopt;
    return node_->current_identity();
  }

 private:
  // A write moves the modification time on, as the disk's clock would.
  void touched() { ++node_->identity.mtime_ns; }

  std::shared_ptr<DryRunFileSystem::Node> node_;
  bool writable_;
  int64_t pos_ = 0;
};

using Written = std::map<int64_t, std::vector<uint8_t>>;

int64_t end_of(const Written::value_type& run) {
  return run.first + static_cast<int64_t>(run.second.size());
}

// The first run that ends after `at`.
Written::iterator first_run_after(Written& written, int64_t at) {
  // With runs at 0 to 10 and 20 to 30 (ends not included), offset 5 first finds the run at 20 and
  // steps back to the one at 0, which ends after 5. Offset 10 stays with the run at 20.
  auto it = written.upper_bound(at);
  if (it != written.begin() && end_of(*std::prev(it)) > at) --it;
  return it;
}

}  // namespace

// Puts the bytes together piece by piece, the newest source first: written runs, then the file
// below up to base_length, then bytes not kept, then zeros. On failure `got` counts the good bytes
// in front of it; a read at or past the end succeeds with 0.
Status DryRunFileSystem::Node::read_at(int64_t at, uint8_t* out, size_t n, size_t* got) {
  *got = 0;
  if (at >= length) return Status();
  // The count is cut to what is left of the file before it is added, so a huge `n` cannot overflow
  // the sum.
  const int64_t end = at + static_cast<int64_t>(std::min<uint64_t>(n, uint64_t(length - at)));
  int64_t cursor = at;
  auto it = first_run_after(written, at);
  while (cursor < end) {
    if (it != written.end() && it->first <= cursor) {
      const int64_t to = std::min(end, end_of(*it));
      std::memcpy(out + (cursor - at), it->second.data() + (cursor - it->first),
                  static_cast<size_t>(to - cursor));
      cursor = to;
      ++it;
      continue;
    }
    const int64_t gap_end = it == written.end() ? end : std::min(end, it->first);
    if (cursor < base_length) {
      // Unwritten bytes of the file below, read from it now.
      const int64_t to = std::min(gap_end, base_length);
      const size_t want = static_cast<size_t>(to - cursor);
      // The handle below may be shared with other Nodes (take_as_found and copy_made_file copy the
      // pointer), so its position is set before each read.
      original->seek(cursor);
      const size_t below = original->read(out + (cursor - at), want);
      if (below != want) {
        *got = static_cast<size_t>(cursor - at) + below;
        return Status::io_error(
            {}, original->ok() ? "the file shrank while it was read" : original->status().reason());
      }
      cursor = to;
    }
    if (cursor < gap_end && created && cursor >= kHashedLastBytes && cursor < dropped_to) {
      // Bytes the overlay did not keep: they read back only as the one
      // record they all repeat.
      if (!uniform) {
        *got = static_cast<size_t>(cursor - at);
        return Status::io_error({}, "the dry run keeps no copy of these bytes");
      }
      const int64_t to = std::min(gap_end, dropped_to);
      // The pattern repeats from offset 128 on: offset 300 is 172 bytes into the body and reads
      // slot 44.
      for (; cursor < to; ++cursor) {
        out[cursor - at] =
            pattern[static_cast<size_t>((cursor - kHashedLastBytes) % kHashedLastBytes)];
      }
    }
    if (cursor < gap_end) {
      // Bytes nothing wrote: zeros, as the disk reads a hole.
      std::memset(out + (cursor - at), 0, static_cast<size_t>(gap_end - cursor));
      cursor = gap_end;
    }
  }
  *got = static_cast<size_t>(end - at);
  return Status();
}

void DryRunFileSystem::Node::write_at(int64_t at, const uint8_t* in, size_t n) {
  if (created) {
    // The hash takes the write whole, before the code below splits it and moves `at` and `n`.
    hash.wrote(at, in, n);
    if (at < kHashedLastBytes && n > 0) {
      // The first record is kept as written.
      const size_t head = static_cast<size_t>(std::min<int64_t>(kHashedLastBytes - at, n));
      // This also moves length, which the append test below relies on. A first write of 200 bytes
      // at 0 leaves length at 128 and 72 bytes to go at 128, an append if dropped_to is 128 too.
      write_runs(at, in, head);
      at += static_cast<int64_t>(head);
      in += head;
      n -= head;
    }
    // Appended behind the bytes not kept: not kept either. A write over
    // them is kept as written and read back over them.
    if (n > 0 && at == length && at == dropped_to) return drop(at, in, n);
  }
  // A write that reaches past dropped_to moves length alone, so appends after it are held as runs
  // until a truncate brings the two together again.
  write_runs(at, in, n);
}

// Takes appended bytes without storing them, beyond one record of 128 bytes in `pattern`. The
// first bytes fill it, and later ones are compared with it slot by slot; one difference clears
// `uniform` for good, and the bytes can then no longer be read back. 60 bytes at offset 228 start
// in slot 100: 28 go up to the record's end, and 32 start again at slot 0.
void DryRunFileSystem::Node::drop(int64_t at, const uint8_t* in, size_t n) {
  for (size_t i = 0; i < n;) {
    const int64_t pos = at + static_cast<int64_t>(i) - kHashedLastBytes;
    const size_t slot = static_cast<size_t>(pos % kHashedLastBytes);
    const size_t take = std::min(n - i, static_cast<size_t>(kHashedLastBytes) - slot);
    if (pattern_length < kHashedLastBytes) {
      std::memcpy(pattern.data() + slot, in + i, take);
      pattern_length += static_cast<int64_t>(take);
    } else if (uniform && std::memcmp(pattern.data() + slot, in + i, take) != 0) {
      uniform = false;
    }
    i += take;
  }
  // Both ends move together, which lets the next append be dropped as well.
  dropped_to = length = at + static_cast<int64_t>(n);
}

// Stores a write so that the runs stay sorted and never overlap: parts over an existing run
// replace its bytes in place, and parts in a gap extend the run before it or make a new one. `it`
// stays the first run that ends after the cursor, and growing a run's vector does not disturb it.
void DryRunFileSystem::Node::write_runs(int64_t at, const uint8_t* in, size_t n) {
  const int64_t end = at + static_cast<int64_t>(n);
  int64_t cursor = at;
  auto it = first_run_after(written, at);
  while (cursor < end) {
    const uint8_t* from = in + (cursor - at);
    if (it != written.end() && it->first <= cursor) {
      // Over bytes written before: in place.
      const int64_t to = std::min(end, end_of(*it));
      std::memcpy(it->second.data() + (cursor - it->first), from, static_cast<size_t>(to - cursor));
      cursor = to;
      ++it;
      continue;
    }
    const int64_t gap_end = it == written.end() ? end : std::min(end, it->first);
    const auto before = it == written.begin() ? written.end() : std::prev(it);
    if (before != written.end() && end_of(*before) == cursor && before->second.size() < kRunMost) {
      // Right behind the run before: it grows, up to kRunMost.
      std::vector<uint8_t>& run = before->second;
      // The run may have less room than the gap needs; the loop then comes round again and starts
      // a new run. A run of 262100 bytes takes 44 of the next 100, and the other 56 open the new
      // one.
      const size_t take = std::min(static_cast<size_t>(gap_end - cursor), kRunMost - run.size());
      if (run.capacity() < run.size() + take) {
        // Room is reserved by doubling, so that many small appends do not copy the run each time,
        // and capped so that the insert does not pick a larger capacity itself. Growing 100000
        // bytes by 10000 reserves 200000; growing 200000 by 10000 reserves 262144.
        run.reserve(std::min(kRunMost, std::max(run.size() + take, 2 * run.size())));
      }
      run.insert(run.end(), from, from + take);
      cursor += static_cast<int64_t>(take);
      continue;
    }
    written.emplace_hint(it, cursor, std::vector<uint8_t>(from, from + (gap_end - cursor)));
    cursor = gap_end;
  }
  length = std::max(length, end);
}

void DryRunFileSystem::Node::truncate(int64_t to) {
  if (created) {
    hash.truncated(to);
    // Never below 128, since the first record is always kept. From 500, a cut to 300 gives 300, a
    // cut to 50 gives 128, and lengthening to 900 leaves 500, so that the new bytes read as zeros.
    dropped_to = std::max(kHashedLastBytes, std::min(dropped_to, to));
  }
  if (to < length) {
    auto it = first_run_after(written, to);
    // A run across the new end loses its tail; one that starts at or behind the end goes whole in
    // the erase below.
    if (it != written.end() && it->first < to) {
      it->second.resize(static_cast<size_t>(to - it->first));  // only ever shorter
      ++it;
    }
    written.erase(it, written.end());
    // Lowered for good, or bytes cut off would come back from the file below once the file grew
    // again. After a cut from 1000 to 400 and a growth to 1000, offsets 400 to 999 read as zeros.
    base_length = std::min(base_length, to);
  }
  length = to;
}

// The Node's own writes and changes seen in the file below both move the same modification time,
// so a caller that compares identities notices either. below_seen is what the file below looked
// like at the last look, so one change is counted once.
FileIdentity DryRunFileSystem::Node::current_identity() {
  if (original && below_seen) {
    const std::optional<FileIdentity> now = original->identity();
    if (now && (now->size != below_seen->size || now->mtime_ns != below_seen->mtime_ns)) {
      ++identity.mtime_ns;  // another process wrote to the file below
      below_seen = now;
    }
  }
  FileIdentity id = identity;
  id.size = length;
  return id;
}

// Gives the whole content or nothing: bytes that were not kept and do not repeat one record make
// it nullopt, never a shortened copy.
std::optional<std::vector<uint8_t>> DryRunFileSystem::Node::all_bytes() {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  size_t got = 0;
  if (!read_at(0, bytes.data(), bytes.size(), &got).ok() || got != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::pair<int64_t, uint64_t>> DryRunFileSystem::Node::content_hash() {
  std::pair<int64_t, uint64_t> value;
  // The running hash answers even when the bytes were dropped. It is unknown after a write over
  // the body, and then the content has to be readable for the loop below to work.
  if (created && hash.value(&value.first, &value.second)) return value;
  // Read through in pieces, front to back.
  ContentHash read;
  std::vector<uint8_t> chunk(size_t{1} << 16);
  for (int64_t at = 0; at < length;) {
    size_t got = 0;
    // A read that gets nothing before the end counts as a failure; otherwise the loop would never
    // finish.
    if (!read_at(at, chunk.data(), chunk.size(), &got).ok() || got == 0) return std::nullopt;
    read.wrote(at, chunk.data(), got);
    at += static_cast<int64_t>(got);
  }
  if (!read.value(&value.first, &value.second)) return std::nullopt;
  return value;
}

std::shared_ptr<DryRunFileSystem::Node> DryRunFileSystem::new_node() {
  auto node = std::make_shared<Node>();
  // When made bytes are to be kept, `created` stays false: write_at then holds them all in runs,
  // and content_hash reads them back.
  node->created = !keep_made_bytes_;
  node->identity.device = kOverlayDevice;
  node->identity.inode = next_inode_++;
  return node;
}

// Takes a key, not a raw path: the name must already be resolved by name_key or file_key, or one
// file could get two Nodes. A null entry ends the search, so a removed file does not reappear from
// below.
Status DryRunFileSystem::node_at(const std::string& path, std::shared_ptr<Node>* found) {
  found->reset();
  auto it = overlay_.find(path);
  if (it != overlay_.end()) {
    *found = it->second;
    return it->second ? Status() : no_such_file(path);
  }
  // First use of a file below: a handle on it and its identity, no bytes.
  std::unique_ptr<File> original;
  const Status opened = below_.open(path, OpenMode::kRead, &original);
  if (!opened.ok()) return opened;
  const int64_t length = original->size();
  const std::optional<FileIdentity> id = original->identity();
  if (!original->ok() || !id || length < 0) {
    return original->ok() ? Status::io_error(path, "the file's length cannot be had")
                          : original->status().about(path);
  }
  auto node = std::make_shared<Node>();
  node->base_length = node->length = length;
  node->below_seen = id;
  node->identity = *id;
  below_.get_permissions(path, &node->mode);
  below_.get_owner(path, &node->user, &node->group);
  node->original = std::move(original);
  overlay_[path] = node;
  *found = node;
  return Status();
}

// Resolves the directories but leaves a link at the last name alone, for operations on the name
// itself, such as remove and rename. file_key follows that link too, for operations on the
// content.
std::string DryRunFileSystem::name_key(const std::string& path) {
  return in_real_directory(below_.real_path(parent_of(path)), leaf_of(path));
}

std::string DryRunFileSystem::file_key(const std::string& path) {
  const std::string name = name_key(path);
  // An overlay entry wins, because the file or removal it stands for has taken the place of a link
  // below. A name with nothing behind it has nothing to resolve and is its own key.
  if (overlay_.count(name) || !below_.exists(name)) return name;
  return below_.real_path(name);
}

// Making, removing or renaming a name needs write access to its directory, not to the file. The
// overlay makes no directories, so the one below is asked.
Status DryRunFileSystem::may_change_entry(const std::string& key) {
  const std::string dir = parent_of(key);
  if (!below_.is_directory(dir)) return no_such_file(key);
  return below_.may_write(dir);
}

Status DryRunFileSystem::may_write(const std::string& path) {
  auto it = overlay_.find(file_key(path));
  if (it == overlay_.end()) return below_.may_write(path);
  if (!it->second) return no_such_file(path);
  return Status();
}

void DryRunFileSystem::keep_replaced(const std::string& key) {
  // Nothing readable at `key` leaves nothing to keep: the replacing goes on.
  std::shared_ptr<Node> node;
  if (node_at(key, &node).ok()) replaced_[key] = node;
}

std::optional<std::vector<uint8_t>> DryRunFileSystem::contents(const std::string& path) {
  const std::string key = file_key(path);
  auto it = overlay_.find(key);
  if (it != overlay_.end()) {
    if (!it->second) return std::nullopt;
    return it->second->all_bytes();
  }
  // An untouched file is read straight from below without a Node, so that looking at it does not
  // make changed() true.
  std::unique_ptr<File> file;
  if (!below_.open(key, OpenMode::kRead, &file).ok()) return std::nullopt;
  const int64_t length = file->size();
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(length, 0)));
  if (!data.empty() && file->read(data.data(), data.size()) != data.size()) return std::nullopt;
  if (!file->ok()) return std::nullopt;
  return data;
}

std::optional<std::vector<uint8_t>> DryRunFileSystem::replaced_contents(const std::string& path) {
  // A replaced name has an overlay entry as well, so file_key returns the name that keep_replaced
  // stored it under.
  auto it = replaced_.find(file_key(path));
  if (it == replaced_.end()) return std::nullopt;
  return it->second->all_bytes();
}

// Makes the present state the one that later comparisons start from: for names replaced so far,
// replaced_contents and replaced_content_hash then answer with what stands there now. A name that
// holds no file any more is forgotten.
void DryRunFileSystem::take_as_found() {
  for (auto it = replaced_.begin(); it != replaced_.end();) {
    auto now = overlay_.find(it->first);
    if (now == overlay_.end() || !now->second) {
      it = replaced_.erase(it);
      continue;
    }
    // A copy: a phase that writes in place must not change what it found.
    // It reads the bytes the run did not write from the same file below.
    const Node& was = *now->second;
    auto found = std::make_shared<Node>();
    found->written = was.written;
    found->base_length = was.base_length;
    found->length = was.length;
    found->original = was.original;
    found->identity = was.identity;
    found->created = was.created;
    found->dropped_to = was.dropped_to;
    found->hash = was.hash;
    found->pattern = was.pattern;
    found->pattern_length = was.pattern_length;
    found->uniform = was.uniform;
    it->second = found;
    ++it;
  }
}

std::optional<std::pair<int64_t, uint64_t>> DryRunFileSystem::content_hash(
    const std::string& path) {
  const std::string key = file_key(path);
  auto it = overlay_.find(key);
  if (it != overlay_.end()) {
    if (!it->second) return std::nullopt;
    return it->second->content_hash();
  }
  std::pair<int64_t, uint64_t> value;
  if (!hash_file(below_, key, &value.first, &value.second).ok()) return std::nullopt;
  return value;
}

std::optional<std::pair<int64_t, uint64_t>> DryRunFileSystem::replaced_content_hash(
    const std::string& path) {
  auto it = replaced_.find(file_key(path));
  if (it == replaced_.end()) return std::nullopt;
  return it->second->content_hash();
}

bool DryRunFileSystem::made_by_run(const std::string& path) {
  auto it = overlay_.find(file_key(path));
  // The flag belongs to the Node, so it follows a file through a rename and into a copy made by
  // copy_made_file.
  return it != overlay_.end() && it->second && it->second->created;
}

Status DryRunFileSystem::copy_made_file(const std::string& from, const std::string& to) {
  std::shared_ptr<Node> source;
  Status done = node_at(file_key(from), &source);
  if (!done.ok()) return done;
  // As a copy: a file at `to` goes first, then a new one takes its bytes.
  if (exists(to) && !(done = remove(to)).ok()) return done;
  const std::string key = name_key(to);
  if (!(done = may_change_entry(key)).ok()) return done;
  auto copy = new_node();
  // The assignment below overwrites the whole Node, so the new device and inode are saved first
  // and put back. Only the modification time is then taken from the source.
  const FileIdentity identity = copy->identity;
  *copy = *source;
  copy->identity = identity;
  copy->identity.mtime_ns = source->identity.mtime_ns;
  copy->mode = 0644;
  // The copy starts unlocked, whichever handle holds the source.
  copy->lock_holder = nullptr;
  copy->original_locked = false;
  overlay_[key] = copy;
  return Status();
}

size_t DryRunFileSystem::held_bytes() const {
  std::set<const Node*> counted;
  size_t held = 0;
  for (const auto* names : {&overlay_, &replaced_}) {
    for (const auto& [name, node] : *names) {
      // One Node can stand in both maps, as when a removed file is still kept as replaced, and is
      // counted once. Capacity is summed rather than size, since reserved room takes memory too.
      if (!node || !counted.insert(node.get()).second) continue;
      for (const auto& [at, run] : node->written) held += run.capacity();
    }
  }
  return held;
}

// A removal counts as a change, and so does opening a file below for writing, even before anything
// is written; opening it for reading leaves no entry.
bool DryRunFileSystem::changed(const std::string& path) {
  return overlay_.count(file_key(path)) != 0;
}

Status DryRunFileSystem::open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  file->reset();
  // Opening follows a link at the name, except where the host refuses one.
  const std::string name = name_key(path);
  // Creating a new file must fail on a link rather than follow it, so it looks at the name itself.
  const std::string key = mode == OpenMode::kCreateNew ? name : file_key(path);
  auto it = overlay_.find(key);
  const bool in_overlay = it != overlay_.end() && it->second;
  const bool hidden = it != overlay_.end() && !it->second;
  // A name is in one of four states: a file in the overlay, removed by the run, only below, or
  // nowhere. A removed name must not count as below, although the disk still has it.
  const bool below = !in_overlay && !hidden && below_.exists(key);
  std::shared_ptr<Node> node;
  Status done;
  switch (mode) {
    case OpenMode::kRead:
      if (in_overlay) return *file = std::make_unique<OverlayFile>(it->second, false, false), done;
      if (hidden) return no_such_file(path);
      return below_.open(key, mode, file);
    case OpenMode::kReadWrite:
      // node_at opens the file below for reading only, so a missing write permission would not
      // show there and is asked for first. A file already in the overlay is not asked about again.
      if (below && !(done = below_.may_write(key)).ok()) return done;
      if (!(done = node_at(key, &node)).ok()) return done;
      return *file = std::make_unique<OverlayFile>(node, true, false), done;
    case OpenMode::kCreateNew:
      if (in_overlay || below) return Status::io_error(path, kFileExists);
      break;
    case OpenMode::kAppendNoLink:
      // A link at the name itself is refused; links among the directories
      // above it are followed, as the host does.
      if (key != name) return Status::refused(path, kIsALink);
      [[fallthrough]];
    case OpenMode::kAppend:
    case OpenMode::kLog:  // a dry run opens no log; like an append if asked
      if (in_overlay || below) {
        if (below && !(done = below_.may_write(key)).ok()) return done;
        if (!(done = node_at(key, &node)).ok()) return done;
        return *file = std::make_unique<OverlayFile>(node, true, true), done;
      }
      break;
  }
  // Reached only by the modes that may make a file, when there is none at the key. The new Node
  // also replaces the null entry of a name removed earlier.
  if (!(done = may_change_entry(key)).ok()) return done;
  node = new_node();
  overlay_[key] = node;
  *file = std::make_unique<OverlayFile>(node, true, false);
  return done;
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
  FileIdentity id = it->second->current_identity();
  id.links = 1;
  for (const auto& [name, node] : overlay_) {
    if (name != key && node == it->second) ++id.links;
  }
  return id;
}

// The disk's listing, which comes sorted, with what the run made or removed
// in that directory put in or taken out in place.
Status DryRunFileSystem::list_directory(const std::string& path, std::vector<std::string>* names) {
  const Status listed = below_.list_directory(path, names);
  if (!listed.ok() || overlay_.empty()) return listed;
  // Keys hold resolved directories, so the path is resolved before it is compared with them.
  const std::string dir = below_.real_path(path);
  for (const auto& [name, node] : overlay_) {
    if (parent_of(name) != dir) continue;
    const std::string leaf = leaf_of(name);
    // The place found is where the leaf stands or would belong, so inserting there keeps the list
    // sorted for the next search. A file listed already, or a removed one not listed, needs no
    // change.
    const auto at = std::lower_bound(names->begin(), names->end(), leaf);
    const bool listed = at != names->end() && *at == leaf;
    if (node && !listed) names->insert(at, leaf);
    if (!node && listed) names->erase(at);
  }
  return Status();
}

Status DryRunFileSystem::remove(const std::string& path) {
  if (!exists(path)) return no_such_file(path);
  const std::string name = name_key(path);
  const Status may = may_change_entry(name);
  if (!may.ok()) return may;
  // Must come before the entry is cleared, since node_at would then find the name removed and keep
  // nothing.
  keep_replaced(name);
  overlay_[name] = nullptr;
  return Status();
}

Status DryRunFileSystem::rename(const std::string& from, const std::string& to) {
  if (!exists(from)) return no_such_file(from);
  const std::string source = name_key(from);
  const std::string target = name_key(to);
  Status done = may_change_entry(source);
  if (done.ok()) done = may_change_entry(target);
  std::shared_ptr<Node> node;
  if (done.ok()) done = node_at(source, &node);
  // Renaming a file to itself ends here; going on would put the Node in place and then clear the
  // same entry, losing the file.
  if (!done.ok() || source == target) return done;
  if (exists(target)) keep_replaced(target);
  // The Node itself moves, with its identity, its lock and its open handles, so a staged file
  // locked before the rename is still locked under its new name.
  overlay_[target] = node;
  overlay_[source] = nullptr;
  return Status();
}

// There is nothing to make durable, so only a missing directory can fail.
Status DryRunFileSystem::sync_directory(const std::string& path) {
  if (!below_.is_directory(path)) return no_such_file(path);
  return Status();
}

bool DryRunFileSystem::get_permissions(const std::string& path, uint32_t* mode) {
  const std::string key = file_key(path);
  auto it = overlay_.find(key);
  if (it == overlay_.end()) return below_.get_permissions(key, mode);
  if (!it->second) return false;
  *mode = it->second->mode;
  return true;
}

Status DryRunFileSystem::set_permissions(const std::string& path, uint32_t mode) {
  std::shared_ptr<Node> node;
  const Status found = node_at(file_key(path), &node);
  // Only the permission bits and the set-user, set-group and sticky bits are kept, and only in the
  // Node; the disk's mode stays as it is.
  if (found.ok()) node->mode = mode & 07777;
  return found;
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

Status DryRunFileSystem::set_owner(const std::string& path, uint32_t user, uint32_t group) {
  std::shared_ptr<Node> node;
  const Status found = node_at(file_key(path), &node);
  if (!found.ok()) return found;
  node->user = user;
  node->group = group;
  return Status();
}

std::string DryRunFileSystem::real_path(const std::string& path) {
  // The overlay holds no links: a name it knows is resolved by its directory.
  const std::string key = file_key(path);
  // A removed name has an entry too, and resolves to its key without asking below, where the old
  // file or link still stands.
  if (overlay_.count(key)) return key;
  return below_.real_path(path);
}

}  // namespace pelkaro
