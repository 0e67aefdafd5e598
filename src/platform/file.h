// One open file of the host, as every phase sees it.
//
// Contract: every operation either succeeds or records a failure. The first
// failure is remembered (ok() turns false, status() says what failed) and later
// operations on a failed file still run but cannot make it ok again. A phase
// therefore writes a whole file and checks ok() once, before it lets that file
// take the place of a data file; a failure in the middle can never slip by.
//
// Offsets are byte offsets from the start of the file. read() returns the
// number of bytes read: fewer than asked only at the end of the file (which is
// not a failure) or on a read error (which is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/status.h"

namespace pelkaro {

// Which file a handle or a name refers to, and how it stood: a replaced file
// is another inode, a file the board wrote to has another size or
// modification time (nanoseconds).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t links = 1;  // names (hard links) the file has; not part of the comparison

  bool same_file(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool operator==(const FileIdentity& o) const {
    return same_file(o) && size == o.size && mtime_ns == o.mtime_ns;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

class File {
 public:
  virtual ~File() = default;

  virtual size_t read(void* buf, size_t n) = 0;
  virtual void write(const void* buf, size_t n) = 0;
  virtual void seek(int64_t offset) = 0;
  virtual int64_t tell() const = 0;
  // Length in bytes, or -1 (and a recorded failure) when it cannot be had.
  virtual int64_t size() = 0;
  // Makes the file's data durable (fsync).
  virtual void sync() = 0;
  // Cuts the file to `length` bytes (ftruncate).
  virtual void truncate(int64_t length) = 0;
  // Releases the file, and its lock with it; a failure to close (a late
  // write error) is recorded like any other. Later calls do nothing.
  virtual void close() = 0;

  // Takes the file's exclusive advisory lock (BSD flock) without waiting.
  // Advisory: it keeps out other runs of this program, which all lock, not a
  // board that does not. Held until the handle is closed. Ok: this handle
  // now holds the lock; kInUse: another handle (another run) holds it;
  // kIoError: the lock cannot be taken at all (recorded as well).
  virtual Status try_lock() = 0;
  // The file the handle refers to, as it stands now (fstat); none, with the
  // failure recorded, when that cannot be had.
  virtual std::optional<FileIdentity> identity() = 0;

  bool ok() const { return status_.ok(); }
  // Ok, or the first failure recorded (about no file: the handle does not
  // know its name; the caller adds it with Status::about).
  Status status() const { return status_; }

  // Records `what` (an I/O error) unless an earlier failure is already
  // recorded. Callers use it for faults only they can see, such as a record
  // that is suddenly short.
  void fail(const std::string& what) {
    if (ok()) status_ = Status::io_error(std::string(), what.empty() ? "failure" : what);
  }
  // Records `failure` (when it is one) unless an earlier failure is already recorded.
  void fail(const Status& failure) {
    if (ok() && !failure.ok()) status_ = failure;
  }

 private:
  Status status_;
};

}  // namespace pelkaro
