// A FileSystem that passes every call on to another one and fails, on request,
// the k-th call that changes something: a write, a sync, a close of a file that
// was written since its last sync, a create, a remove, a rename, a directory sync or a permission
// change. Tests sweep k over every such call of a run to show that no failure
// at any point loses a data file.
//
// Three kinds of fault:
//  - kFailOnce: the k-th call fails (an I/O error), later calls work again;
//  - kDiskFull: the k-th call and every later changing call fail (ENOSPC);
//  - kCrash: the k-th call and every call after it, of the file system and
//    of every file opened through it, fails and changes nothing, as if the
//    process had died there. The program goes on along its ordinary failure
//    paths, which can no longer change anything, so that a test can look at
//    what a dead process leaves behind once the run returns.
//
// Reads are swept apart from the changing calls, with their own count, so
// that a sweep of reads does not move the points of a sweep of changes:
//  - kFailRead: the k-th read gets nothing and fails (an I/O error);
//  - kShortRead: the k-th read gets only the first half of what it would
//    have got (nothing when it would have got one byte) and fails, as a read
//    that the disk breaks off part way.
// Later reads work again.
//
// Apart from the sweep, the lock of a file opened at a given path can be made
// to fail outright (as a lock fails on a file system without locks).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "testing/forwarding_file_system.h"

namespace pelkaro {

class FaultFileSystem : public ForwardingFileSystem {
 public:
  enum class Fault { kNone, kFailOnce, kDiskFull, kCrash };

  explicit FaultFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

  // Arms a fault at the k-th changing call, counted from 1 from now on.
  void arm(Fault fault, int64_t k) {
    fault_ = fault;
    fault_at_ = k;
    calls_ = 0;
    tripped_ = false;
  }
  enum class ReadFault { kNone, kFailRead, kShortRead };
  // Arms a fault at the k-th read of any file, counted from 1 from now on.
  void arm_reads(ReadFault fault, int64_t k) {
    read_fault_ = fault;
    read_fault_at_ = k;
    reads_ = 0;
    read_tripped_ = false;
    read_paths_.clear();
  }
  // Reads seen since the last arm_reads().
  int64_t reads() const { return reads_; }
  bool read_tripped() const { return read_tripped_; }
  // The fault for the read about to be made (kNone for most) of the file
  // opened at `path`; counts it.
  ReadFault next_read(const std::string& path);
  // Whether a file opened at `path` was read since the last arm_reads().
  bool was_read(const std::string& path) const { return read_paths_.count(path) != 0; }

  // Changing calls seen since the last arm().
  int64_t calls() const { return calls_; }
  bool tripped() const { return tripped_; }

  // Runs `act` once, just before the k-th changing call (counted from the
  // last arm()) is made, with that call's name and path ("rename /bbs/X" for
  // a rename to /bbs/X): a test acts there as another process would, on the
  // file system below this one.
  void act_before(int64_t k, std::function<void(const std::string& call)> act) {
    act_at_ = k;
    act_ = std::move(act);
  }

  // True when the changing call about to be made, `call` ("write /bbs/X"),
  // is to fail; counts it.
  bool should_fail(const std::string& call);
  // The process is dead: a crash was armed and reached.
  bool dead() const { return fault_ == Fault::kCrash && tripped_; }

  // Every lock taken on a file opened at `path` from now on fails, with
  // `reason` recorded as the system's reason.
  void fail_locks_of(const std::string& path, const std::string& reason = "No locks available") {
    lock_failures_[path] = reason;
  }
  // The reason a lock on a file opened at `path` fails; empty when it works.
  std::string lock_failure(const std::string& path) const;
  // Every listing of the directory `path` (as the caller names it) fails
  // with `reason` from now on, as that of a directory the run may enter but
  // not read, or on a failing disk. Not counted as a changing call.
  void fail_listings_of(const std::string& path, const std::string& reason) {
    unlistable_[path] = reason;
  }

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
  Status set_permissions(const std::string& path, uint32_t mode) override;
  bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) override;
  Status set_owner(const std::string& path, uint32_t user, uint32_t group) override;
  Status may_write(const std::string& path) override;
  std::string real_path(const std::string& path) override;

 private:
  Fault fault_ = Fault::kNone;
  int64_t fault_at_ = 0;
  int64_t calls_ = 0;
  bool tripped_ = false;
  int64_t act_at_ = 0;
  std::function<void(const std::string&)> act_;
  ReadFault read_fault_ = ReadFault::kNone;
  int64_t read_fault_at_ = 0;
  int64_t reads_ = 0;
  bool read_tripped_ = false;
  std::set<std::string> read_paths_;
  std::map<std::string, std::string> lock_failures_;
  std::map<std::string, std::string> unlistable_;  // directory, reason
};

}  // namespace pelkaro
