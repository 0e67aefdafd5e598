// A FileSystem that passes every call on to another one and fails, on request,
// the k-th call that changes something: a write, a sync, a close of a file that
// was written since its last sync, a create, a remove, a rename, a directory sync or a permission
// change. Tests sweep k over every such call of a run to show that no failure
// at any point loses a data file.
//
// Three kinds of fault:
//  - kFailOnce: the k-th call fails (an I/O error), later calls work again;
//  - kDiskFull: the k-th call and every later changing call fail (ENOSPC);
//  - kCrash: the k-th call and everything after it does nothing, as if the
//    process had died there; the run then throws SimulatedCrash out of the
//    k-th call so a test can look at what a dead process leaves behind.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "testing/forwarding_file_system.h"

namespace pelkaro {

struct SimulatedCrash {};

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
  // Changing calls seen since the last arm().
  int64_t calls() const { return calls_; }
  bool tripped() const { return tripped_; }

  // True when the changing call about to be made is to fail; counts it.
  // Throws SimulatedCrash when the fault is a crash.
  bool should_fail();
  bool dead() const { return fault_ == Fault::kCrash && tripped_; }

  // Every listing of the directory `path` (as the caller names it) fails
  // with `reason` from now on, as that of a directory the run may enter but
  // not read, or on a failing disk. Not counted as a changing call.
  void fail_listings_of(const std::string& path, const std::string& reason) {
    unlistable_[path] = reason;
  }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             std::string* error = nullptr) override;
  bool list_directory(const std::string& path, std::vector<std::string>* names,
                      std::string* error = nullptr) override;
  bool remove(const std::string& path, std::string* error = nullptr) override;
  bool rename(const std::string& from, const std::string& to,
              std::string* error = nullptr) override;
  bool sync_directory(const std::string& path, std::string* error = nullptr) override;
  bool set_permissions(const std::string& path, uint32_t mode,
                       std::string* error = nullptr) override;

 private:
  Fault fault_ = Fault::kNone;
  int64_t fault_at_ = 0;
  int64_t calls_ = 0;
  bool tripped_ = false;
  std::map<std::string, std::string> unlistable_;  // directory, reason
};

}  // namespace pelkaro
