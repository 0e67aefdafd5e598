// The file system of a dry run (-n): the phases run on it exactly as on the
// host's, and the host sees no call that changes anything.
//
// Reads go to the file system below. Every changing call (a create, a write,
// a truncate, a rename, a remove, a sync, a permission or owner change) goes
// to an overlay held in memory on top of it, a removed or renamed name is
// hidden. So every later call sees the files as a real run would have left
// them, while the disk keeps what it had. Syncs do nothing and always work:
// there is nothing to make durable.
//
// A file the run creates and writes front to back (a staged successor, a
// new archive) keeps no copy of its bytes: its first record, its length and
// the content hash of the rest; its first record may be written over at any
// time (a HEADER update). A write out of that order is kept as written and
// reads back over the rest; the bytes not kept read back only when they are
// all one record repeated (a file prefilled with blank records) and fail to
// read otherwise (a recorded read failure, never other bytes). Its copy from
// a work directory beside its target is made from what is kept
// (copy_made_file), and a report compares content hashes, not copies.
//
// The overlay keeps only what the run changed. A file of the disk that the
// run opens for writing is not copied: the overlay holds a handle on it and
// the bytes the run wrote over it, each write as its own bytes (a HEADER
// update is one record's worth), and reads the rest from the disk when it
// is read. A file it replaces or removes is kept as it stood, for
// replaced_contents() and replaced_content_hash(). Bytes
// that nothing wrote (behind a write past the end, or a truncate that
// lengthens the file) are held as a length, never as zeros, and read as
// zeros, as on the disk.
//
// A file of the disk that another process changes meanwhile: the overlay
// reads the bytes the run did not write from that file (the one it first
// opened, by its handle, even when its name is replaced on the disk) as
// they stand when they are read, under the run's own writes; its length is
// the one at first use as the run's writes and truncates changed it, and
// bytes the file lost on the disk since fail to be read (a recorded read
// failure of the handle). Its identity moves on when the file below
// changed, so that the checks that a data file is still the one read see
// the other process's write as on the disk.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/content_hash.h"

namespace pelkaro {

class DryRunFileSystem : public FileSystem {
 public:
  // With `keep_made_bytes` the files the run makes keep every byte written
  // (and read back as any file does); a run's overlay keeps none of them.
  explicit DryRunFileSystem(FileSystem& below, bool keep_made_bytes = false)
      : below_(below), keep_made_bytes_(keep_made_bytes) {}

  // One file of the overlay. Shared by its open handles and its names.
  struct Node {
    // Its bytes: the first base_length bytes of the file below (through
    // `original`), under the run's writes (`written`: runs of bytes by their
    // offset, never overlapping), up to `length`; what lies in none of them
    // reads as zeros.
    std::map<int64_t, std::vector<uint8_t>> written;
    int64_t base_length = 0;
    int64_t length = 0;
    FileIdentity identity;
    uint32_t mode = 0644;
    uint32_t user = 0, group = 0;
    const void* lock_holder = nullptr;
    // For a file of the disk: a handle on it, which its unwritten bytes are
    // read through and a lock on the overlay's file is also taken on.
    std::shared_ptr<File> original;
    bool original_locked = false;
    // The file below as last seen, to notice a change another process made.
    std::optional<FileIdentity> below_seen;
    // A file the run created, written front to back: the bytes behind its
    // first record (from kHashedLastBytes to dropped_to) are not kept, only
    // their content hash and, while each of their records is the same one
    // (a file of blank records), that record, so that they still read back.
    bool created = false;
    int64_t dropped_to = kHashedLastBytes;
    ContentHash hash;
    std::array<uint8_t, kHashedLastBytes> pattern{};
    int64_t pattern_length = 0;
    bool uniform = true;

    // Reads up to n bytes at `at` (how many in *got); fewer at the end, and
    // the failure when the file below lost bytes or its read failed.
    Status read_at(int64_t at, uint8_t* out, size_t n, size_t* got);
    void write_at(int64_t at, const uint8_t* in, size_t n);
    void truncate(int64_t to);
    // The identity as it stands now: moved on when the file below changed.
    FileIdentity current_identity();
    // All its bytes, for contents() and replaced_contents().
    std::optional<std::vector<uint8_t>> all_bytes();
    // Its length and content hash (content_hash.h): as the writes gave it,
    // or read through in pieces; none when it cannot be read.
    std::optional<std::pair<int64_t, uint64_t>> content_hash();

   private:
    void write_runs(int64_t at, const uint8_t* in, size_t n);
    // Counts bytes appended behind the first record instead of keeping them.
    void drop(int64_t at, const uint8_t* in, size_t n);
  };

  // The length and content hash of the file at `path` as the run left it,
  // and of the file the run last replaced there (none when it replaced
  // none): what a report compares, without a copy of either.
  std::optional<std::pair<int64_t, uint64_t>> content_hash(const std::string& path);
  std::optional<std::pair<int64_t, uint64_t>> replaced_content_hash(const std::string& path);
  // Makes `to` a new file with the content of the file the run made at
  // `from`, as copying it would (a file at `to` is replaced). The copy of a
  // work directory's staged file beside its target: its bytes are not kept
  // to be read. Fails as a copy would.
  Status copy_made_file(const std::string& from, const std::string& to);
  // Whether `path` is a file the run made (copy_made_file serves it).
  bool made_by_run(const std::string& path);

  // The bytes at `path` as the run left them (the overlay's, else the file
  // below); none when nothing readable stands there. This and
  // replaced_contents() build the whole file in memory: for a report of the
  // run, once, not for the phases.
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
  // The memory the overlay holds for the bytes the run wrote, over all its
  // files (the ones it keeps as replaced included): what a dry run costs on
  // top of the real run's own work.
  size_t held_bytes() const;

  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  bool exists(const std::string& path) override;
  std::optional<FileIdentity> identity(const std::string& path) override;
  bool is_directory(const std::string& path) override { return below_.is_directory(path); }
  Status list_directory(const std::string& path, std::vector<std::string>* names) override;
  Status remove(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status sync_directory(const std::string& path) override;
  bool get_permissions(const std::string& path, uint32_t* mode) override;
  Status set_permissions(const std::string& path, uint32_t mode) override;
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override;
  Status set_owner(const std::string& path, uint32_t user, uint32_t group) override;
  std::string real_path(const std::string& path) override;
  Status may_write(const std::string& path) override;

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
  // The overlay's file at `key` into *node, copied from below on first use;
  // the failure (and null) when there is none.
  Status node_at(const std::string& key, std::shared_ptr<Node>* node);
  std::shared_ptr<Node> new_node();
  // Whether the directory of `key` stands and takes new, renamed and
  // removed entries; the failure when not.
  Status may_change_entry(const std::string& key);
  // Keeps what stood at `key` before it is replaced or removed.
  void keep_replaced(const std::string& key);

  FileSystem& below_;
  std::map<std::string, Entry> overlay_;
  std::map<std::string, std::shared_ptr<Node>> replaced_;
  uint64_t next_inode_ = 1;
  bool keep_made_bytes_ = false;
};

}  // namespace pelkaro
