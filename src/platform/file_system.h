// The host's files, as the program reaches them.
//
// Every byte the program reads or writes goes through this interface, so a test
// can run a whole command line against an in-memory tree (MemFileSystem) and
// inject failures at any call (FaultFileSystem). Paths are host paths ('/'
// separated); turning the DOS names of the command line into host paths is
// host_path's job, not this one's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace pelkaro {

enum class OpenMode {
  kRead,          // existing regular file, reading only; a FIFO or device is
                  // refused without waiting for a writer
  kReadWrite,     // existing regular file, reading and writing, not created
  kCreateNew,     // new file, reading and writing; fails if anything exists at
                  // the path, a symbolic link included (O_CREAT|O_EXCL|O_NOFOLLOW)
  kAppend,        // text file for appending, created when missing; any kind
                  // of file (a terminal, a pipe) opens as it is
  kAppendNoLink,  // a regular file for appending, created when missing; a link
                  // at the path is refused, never followed
  kLog,           // the activity log: a regular file for appending, created
                  // when missing; anything else (a FIFO, a device) is refused
                  // without waiting and without being opened for writing; a
                  // symbolic link at the path (and each one it leads to) is
                  // followed only when it belongs to the run's user or root
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path` into *file; on failure *file is null and the Status says
  // why (kNotFound: nothing at the name). Opening a directory as a file fails.
  virtual Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) = 0;

  // True when anything (file, directory, link) stands at `path`; links are not followed.
  virtual bool exists(const std::string& path) = 0;
  // The file a name refers to now, links followed (stat); none when there is none.
  virtual std::optional<FileIdentity> identity(const std::string& path) = 0;
  virtual bool is_directory(const std::string& path) = 0;
  // The names in a directory ("." and ".." left out), sorted by byte, into
  // *names; a failure when it cannot be listed. A
  // listing may be kept for the rest of the run: every change made through
  // this FileSystem shows in it at once, one made by another process may not
  // show at all. A name found in it is therefore only a name: whoever opens
  // it checks the file it opened, as for any other name.
  virtual Status list_directory(const std::string& path, std::vector<std::string>* names) = 0;

  // Each returns the failure, with the host's reason, when it fails.
  virtual Status remove(const std::string& path) = 0;
  // Replaces `to` atomically when it exists.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Gives the file at `from` a second name `to` (a hard link), which must be
  // free: a file or a link at `to` is never written through. Fails also
  // where the file system has no hard links (as by default).
  virtual Status link(const std::string& from, const std::string& to) {
    (void)from;
    return Status::io_error(to, "hard links are not supported here");
  }
  // Makes the directory's entries (creations, renames, removals) durable.
  virtual Status sync_directory(const std::string& path) = 0;
  // Permission bits (the low 12 bits of the mode).
  virtual bool get_permissions(const std::string& path, uint32_t* mode) = 0;
  virtual Status set_permissions(const std::string& path, uint32_t mode) = 0;
  // Owner and group (numeric), links followed.
  virtual bool get_owner(const std::string& path, uint32_t* user, uint32_t* group) = 0;
  virtual Status set_owner(const std::string& path, uint32_t user, uint32_t group) = 0;
  // Whether the run may write: for a file, open it for writing; for a
  // directory, create, rename and remove its entries. Asks without
  // changing anything (access); a failure, with the system's reason, when
  // the host would refuse. A dry run asks before it writes in memory.
  virtual Status may_write(const std::string& path) = 0;
  // The path with every symbolic link resolved; `path` itself when there is
  // nothing at it to resolve.
  virtual std::string real_path(const std::string& path) = 0;
};

}  // namespace pelkaro
