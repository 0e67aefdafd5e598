#include "platform/real_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace pelkaro {
namespace {

// The system's own words for a failure ("Read-only file system"): the reports
// put them behind the name of the file that failed.
std::string describe(const char* /*what*/, int err) {
  return strerror(err);
}

// A failure of the host at `path`, of the kind its errno means, in its words.
Status host_failure(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
      return Status::not_found(path, describe("", err));
    case ENOMEM:
      return Status(Status::Kind::kNoMemory, path, describe("", err));
    default:
      return Status::io_error(path, describe("", err));
  }
}

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.links = static_cast<uint64_t>(st.st_nlink);
  return id;
}

// A file opened for reading only is read through a window of kWindow bytes,
// so that the record-by-record reads and seeks of a scan cost one system call
// per window. The window only ever holds bytes at or after the position it
// was filled from; the program never writes, through another handle, bytes
// of a file it has yet to read (packing in place writes only behind the
// reading position), so what the window holds stays what the file holds.
//
// A file opened for creating or appending collects sequential writes in a
// buffer of the same size; a seek elsewhere, a read, size(), sync() and
// close() push it out first, so a write failure is recorded at the latest by
// the sync that a written file gets before it replaces a data file.
constexpr size_t kWindow = 64 * 1024;

class RealFile : public File {
 public:
  RealFile(int fd, OpenMode mode)
      : fd_(fd),
        read_window_(mode == OpenMode::kRead),
        write_behind_(mode == OpenMode::kCreateNew || mode == OpenMode::kAppend ||
                      mode == OpenMode::kAppendNoLink || mode == OpenMode::kLog) {}
  ~RealFile() override { close(); }

  size_t read(void* buf, size_t n) override {
    if (read_window_ && pos_ >= window_at_ &&
        pos_ - window_at_ + static_cast<int64_t>(n) <= static_cast<int64_t>(window_.size())) {
      // The common case of a scan: the bytes are in the window already.
      std::memcpy(buf, window_.data() + (pos_ - window_at_), n);
      pos_ += static_cast<int64_t>(n);
      return n;
    }
    flush_writes();
    if (!read_window_) return read_through(buf, n);
    size_t done = 0;
    while (done < n) {
      if (pos_ < window_at_ || pos_ >= window_at_ + static_cast<int64_t>(window_.size())) {
        if (n - done >= kWindow) {
          // A read of a window or more goes straight into the caller's
          // buffer; the window keeps what it holds.
          bool failed = false;
          const size_t got = pread_at(static_cast<char*>(buf) + done, n - done, pos_, &failed);
          done += got;
          pos_ += static_cast<int64_t>(got);
          break;
        }
        if (!fill_window()) break;
        if (window_.empty()) break;  // the end of the file
      }
      size_t from = static_cast<size_t>(pos_ - window_at_);
      size_t take = std::min(n - done, window_.size() - from);
      std::memcpy(static_cast<char*>(buf) + done, window_.data() + from, take);
      done += take;
      pos_ += static_cast<int64_t>(take);
    }
    return done;
  }

  void write(const void* buf, size_t n) override {
    if (fd_ < 0) return fail("write on a closed file");
    if (!write_behind_) return write_through(buf, n);
    if (pending_.size() + n > kWindow) flush_writes();
    if (n >= kWindow) return write_through(buf, n);
    if (pending_.capacity() < kWindow) pending_.reserve(kWindow);
    pending_.append(static_cast<const char*>(buf), n);
    pos_ += static_cast<int64_t>(n);
  }

  void seek(int64_t offset) override {
    if (fd_ < 0) return fail("seek on a closed file");
    if (offset == pos_) return;
    flush_writes();
    if (read_window_ && offset >= 0) {
      pos_ = offset;  // the next read fills the window from here when it must
      return;
    }
    if (::lseek(fd_, offset, SEEK_SET) < 0) return fail(host_failure({}, errno));
    pos_ = offset;
  }

  int64_t tell() const override { return pos_; }

  int64_t size() override {
    flush_writes();
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      fd_ < 0 ? fail("size of a closed file") : fail(host_failure({}, errno));
      return -1;
    }
    return st.st_size;
  }

  void sync() override {
    if (fd_ < 0) return fail("sync on a closed file");
    flush_writes();
    if (::fsync(fd_) != 0) fail(host_failure({}, errno));
  }

  void close() override {
    if (fd_ < 0) return;
    flush_writes();
    if (::close(fd_) != 0) fail(host_failure({}, errno));
    fd_ = -1;
  }

  void truncate(int64_t length) override {
    if (fd_ < 0) return fail("truncate of a closed file");
    flush_writes();
    if (::ftruncate(fd_, length) != 0) fail(host_failure({}, errno));
  }

  Status try_lock() override {
    if (fd_ < 0) return fail("lock on a closed file"), status();
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Status();
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return Status::in_use({});
      const Status failed = Status::io_error({}, describe("flock", errno));
      fail(failed);
      return failed;
    }
  }

  std::optional<FileIdentity> identity() override {
    flush_writes();
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      fd_ < 0 ? fail("identity of a closed file") : fail(host_failure({}, errno));
      return std::nullopt;
    }
    return identity_of(st);
  }

 private:
  // Reads from the file's own position (pos_) straight into `buf`.
  size_t read_through(void* buf, size_t n) {
    size_t done = 0;
    while (fd_ >= 0 && done < n) {
      ssize_t got = ::read(fd_, static_cast<char*>(buf) + done, n - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(host_failure({}, errno));
        break;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    pos_ += static_cast<int64_t>(done);
    return done;
  }

  // Fills the window with the bytes from pos_ on; empty at the end of the
  // file. False on a read error (recorded).
  bool fill_window() {
    window_.resize(kWindow);
    window_at_ = pos_;
    bool failed = false;
    const size_t done = pread_at(&window_[0], kWindow, window_at_, &failed);
    if (failed) {
      window_.clear();
      return false;
    }
    window_.resize(done);
    return fd_ >= 0;
  }

  // Reads up to `n` bytes from `offset` on into `buf`, fewer only at the end
  // of the file or on a read error (recorded, and `failed` set).
  size_t pread_at(char* buf, size_t n, int64_t offset, bool* failed) {
    size_t done = 0;
    while (fd_ >= 0 && done < n) {
      ssize_t got = ::pread(fd_, buf + done, n - done, offset + static_cast<int64_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(host_failure({}, errno));
        *failed = true;
        break;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  void write_through(const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t put = ::write(fd_, static_cast<const char*>(buf) + done, n - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(host_failure({}, errno));
      }
      done += static_cast<size_t>(put);
    }
    pos_ += static_cast<int64_t>(done);
  }

  // Writes the collected bytes at the position they were collected for.
  // The buffer keeps its capacity for the next writes.
  void flush_writes() {
    if (pending_.empty()) return;
    pos_ -= static_cast<int64_t>(pending_.size());
    write_through(pending_.data(), pending_.size());
    pending_.clear();
  }

  int fd_;
  int64_t pos_ = 0;
  bool read_window_;
  bool write_behind_;
  std::string window_;
  int64_t window_at_ = 0;
  std::string pending_;
};

// Steps an open of the log takes at most: links followed, and names looked
// at again because they changed between the look and the open.
constexpr int kMostLogSteps = 16;
constexpr const char* kNotRegular = "not a regular file";

// A link's target as a path: a relative target counts from the directory
// of `path`, the link's own name.
std::string target_path(const std::string& path, std::string target) {
  const size_t slash = path.rfind('/');
  if (target.empty() || target[0] == '/' || slash == std::string::npos) return target;
  return path.substr(0, slash + 1) + target;
}

// What stands at `path`, looked at without opening it and without following
// a link at its last part: its status in *st, and for a link its target in
// *target. False, with errno set, when nothing can be looked at. Where the
// host allows (O_PATH), the target is read through a descriptor of the very
// link whose status was taken, whatever stands at its name by then.
bool look_at(const std::string& path, struct stat* st, std::string* target) {
  char text[4096];
  ssize_t n = 0;
#ifdef O_PATH
  const int look = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (look < 0) return false;
  bool ok = ::fstat(look, st) == 0;
  if (ok && S_ISLNK(st->st_mode)) ok = (n = ::readlinkat(look, "", text, sizeof text)) >= 0;
  const int err = errno;
  ::close(look);
  errno = err;
#else
  bool ok = ::lstat(path.c_str(), st) == 0;
  if (ok && S_ISLNK(st->st_mode)) ok = (n = ::readlink(path.c_str(), text, sizeof text)) >= 0;
#endif
  if (!ok) return false;
  if (static_cast<size_t>(n) >= sizeof text) return errno = ENAMETOOLONG, false;
  if (S_ISLNK(st->st_mode)) *target = target_path(path, std::string(text, static_cast<size_t>(n)));
  return true;
}

// A symbolic link is followed only when the run's own user or root made it:
// someone who may only write the log's directory cannot send a run's lines
// into another user's file.
bool link_may_be_followed(const struct stat& link) {
  return link.st_uid == ::geteuid() || link.st_uid == 0;
}

// Creates the log at `path`, where nothing stood when looked. -1 with errno
// EEXIST when something came in the meantime: the caller looks again.
int create_log(const std::string& path) {
  return ::open(path.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
}

// Opens the regular file that stood at `path` when looked, into *fd. Should
// something else stand there by now, O_NONBLOCK keeps the open from waiting
// (a FIFO without a reader fails at once) and the check of what was opened
// refuses it.
Status open_existing_log(const std::string& path, int* fd) {
  const int opened =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    return errno == ENXIO ? Status::refused(path, kNotRegular) : host_failure(path, errno);
  }
  struct stat st;
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(opened);
    return Status::refused(path, kNotRegular);
  }
  ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  *fd = opened;
  return Status();
}

// The log's descriptor, into *fd, or the failure. Each name is first looked
// at without being opened: a FIFO or a device is refused there, never
// opened; a link is followed when link_may_be_followed; a regular file is
// opened; a missing one is created.
Status open_log(std::string path, int* fd) {
  const std::string named = path;
  for (int step = 0; step < kMostLogSteps; ++step) {
    struct stat st;
    std::string target;
    if (!look_at(path, &st, &target)) {
      if (errno == EINTR) continue;
      if (errno != ENOENT) return host_failure(named, errno);
      *fd = create_log(path);
      if (*fd >= 0) return Status();
      if (errno == EEXIST || errno == EINTR) continue;  // made meanwhile: look again
      return host_failure(named, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      if (!link_may_be_followed(st)) {
        return Status::refused(named,
                               "a symbolic link that belongs to neither this run's user nor root");
      }
      path = target;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return Status::refused(named, kNotRegular);
    return open_existing_log(path, fd);
  }
  return Status::refused(named, "too many symbolic links, or a name that keeps changing");
}

std::pair<uint64_t, uint64_t> directory_key(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The directory part of a host path and the entry's name in it.
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A directory opened for reading. opendir takes its buffer with malloc, out
// of reach of the new handler that answers the program's want of memory
// (want_of_memory.h): when it fails for want of memory, as much is asked
// through operator new, which gives up the reserve (or ends the run) as any
// other request would, and the directory is opened once more.
DIR* open_directory(const char* path) {
  DIR* dir = ::opendir(path);
  if (dir || errno != ENOMEM) return dir;
  constexpr size_t kOpendirRoom = 64 * 1024;  // more than opendir asks for
  void* volatile room = ::operator new(kOpendirRoom, std::nothrow);
  ::operator delete(room);
  return ::opendir(path);
}

// The sorted names of the open directory `dir` (which it closes); the
// failure when it cannot be read to its end.
Status read_directory(const std::string& path, DIR* dir, std::vector<std::string>* names) {
  names->clear();
  int err = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      err = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  ::closedir(dir);
  if (err != 0) return host_failure(path, err);
  std::sort(names->begin(), names->end());
  return Status();
}

// A link refused at a create or an append of ours (O_NOFOLLOW) is the
// program's refusal; every other failure is the host's.
Status open_failure(const std::string& path, OpenMode mode, int err) {
  if (err == ELOOP && (mode == OpenMode::kCreateNew || mode == OpenMode::kAppendNoLink)) {
    return Status::refused(path, describe("open", err));
  }
  return host_failure(path, err);
}

Status open_file(const std::string& path, OpenMode mode, std::unique_ptr<File>* opened) {
  // Never wait in open: a FIFO or a device at a data file's name is refused
  // below, at the log's by open_log. kAppend alone opens any kind of file
  // as it is.
  if (mode == OpenMode::kLog) {
    int fd = -1;
    const Status failure = open_log(path, &fd);
    if (!failure.ok()) return failure;
    auto file = std::make_unique<RealFile>(fd, mode);
    file->seek(file->size());
    *opened = std::move(file);
    return Status();
  }
  const bool any_kind = mode == OpenMode::kAppend;
  int flags = O_CLOEXEC | (any_kind ? 0 : O_NONBLOCK);
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kAppendNoLink:
    case OpenMode::kLog:  // opened above
      flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return open_failure(path, mode, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || (!any_kind && !S_ISREG(st.st_mode))) {
    ::close(fd);
    return Status::refused(path, kNotRegular);
  }
  // A regular file: reads and writes go back to waiting as they should.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto file = std::make_unique<RealFile>(fd, mode);
  if ((mode == OpenMode::kAppend && S_ISREG(st.st_mode)) || mode == OpenMode::kAppendNoLink) {
    file->seek(st.st_size);
  }
  *opened = std::move(file);
  return Status();
}

}  // namespace

Status RealFileSystem::open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  file->reset();
  Status opened = open_file(path, mode, file);
  if (mode != OpenMode::kRead && mode != OpenMode::kReadWrite) {
    note_entry(path, mode == OpenMode::kAppend || mode == OpenMode::kLog);
  }
  return opened;
}

std::optional<FileIdentity> RealFileSystem::identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

bool RealFileSystem::exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool RealFileSystem::is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory kept from earlier costs one stat; one not yet listed is opened,
// and kept by the identity of what was opened, so that a directory put at
// the name in between is never kept under another one's identity.
Status RealFileSystem::list_directory(const std::string& path, std::vector<std::string>* names) {
  const char* at = path.empty() ? "." : path.c_str();
  struct stat st;
  if (!listings_.empty() && ::stat(at, &st) == 0) {
    auto kept = listings_.find(directory_key(st));
    if (kept != listings_.end()) {
      *names = kept->second;
      return Status();
    }
  }
  DIR* dir = open_directory(at);
  if (!dir) return host_failure(path, errno);
  if (::fstat(::dirfd(dir), &st) != 0) {
    const Status failed = host_failure(path, errno);
    ::closedir(dir);
    return failed;
  }
  std::vector<std::string> read;
  const Status listed = read_directory(path, dir, &read);
  if (!listed.ok()) return listed;
  *names = read;
  listings_[directory_key(st)] = std::move(read);
  return Status();
}

void RealFileSystem::note_entry(const std::string& path, bool followed_links) {
  if (listings_.empty()) return;
  const std::string leaf = leaf_of(path);
  struct stat st, dir_st;
  const bool present = ::lstat(path.c_str(), &st) == 0;
  // Whether the entry is there is known, and no file was made past a link.
  const bool known = present ? !(followed_links && S_ISLNK(st.st_mode)) : errno == ENOENT;
  if (!known || leaf.empty() || leaf == "." || leaf == ".." ||
      ::stat(parent_of(path).c_str(), &dir_st) != 0) {
    listings_.clear();  // where the change went is not known for sure
    return;
  }
  auto kept = listings_.find(directory_key(dir_st));
  if (kept == listings_.end()) return;
  std::vector<std::string>& names = kept->second;
  const auto at = std::lower_bound(names.begin(), names.end(), leaf);
  const bool listed = at != names.end() && *at == leaf;
  if (present && !listed) names.insert(at, leaf);
  if (!present && listed) names.erase(at);
}

Status RealFileSystem::may_write(const std::string& path) {
  if (::access(path.c_str(), W_OK) == 0) return Status();
  return host_failure(path, errno);
}

Status RealFileSystem::remove(const std::string& path) {
  const Status done = ::unlink(path.c_str()) == 0 ? Status() : host_failure(path, errno);
  note_entry(path, false);
  return done;
}

Status RealFileSystem::rename(const std::string& from, const std::string& to) {
  const Status done =
      ::rename(from.c_str(), to.c_str()) == 0 ? Status() : host_failure(from, errno);
  note_entry(from, false);
  note_entry(to, false);
  return done;
}

Status RealFileSystem::link(const std::string& from, const std::string& to) {
  // linkat without AT_SYMLINK_FOLLOW: a link at `from` gets the new name
  // itself; anything at `to` makes it fail (EEXIST).
  const bool done = ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
  const Status linked = done ? Status() : host_failure(to, errno);
  note_entry(to, false);
  return linked;
}

Status RealFileSystem::sync_directory(const std::string& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return host_failure(path, errno);
  const Status synced = ::fsync(fd) == 0 ? Status() : host_failure(path, errno);
  ::close(fd);
  return synced;
}

bool RealFileSystem::get_permissions(const std::string& path, uint32_t* mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *mode = st.st_mode & 07777;
  return true;
}

Status RealFileSystem::set_permissions(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), mode & 07777) == 0) return Status();
  return host_failure(path, errno);
}

bool RealFileSystem::get_owner(const std::string& path, uint32_t* user, uint32_t* group) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *user = st.st_uid;
  *group = st.st_gid;
  return true;
}

Status RealFileSystem::set_owner(const std::string& path, uint32_t user, uint32_t group) {
  if (::chown(path.c_str(), user, group) == 0) return Status();
  return host_failure(path, errno);
}

std::string RealFileSystem::real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace pelkaro
