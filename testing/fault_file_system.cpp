/*
 * Decides for each call whether it goes on to the inner file system or fails. The changing calls
 * of a sweep, made on the file system or on a FaultFile it opened, meet in should_fail() and share
 * one count; reads go through next_read() with their own. Each file keeps a reference to the file
 * system that opened it, which must therefore outlive its files. Once a crash has tripped, dead()
 * stops reads and path queries as well as changes.
 */
#include "testing/fault_file_system.h"

namespace pelkaro {
namespace {

constexpr const char* kInjected = "injected fault";

Status injected(const std::string& path) {
  return Status::io_error(path, kInjected);
}

// Passes calls on to the inner file, asking the file system before each call
// that changes something. Once the process is dead every call fails.
class FaultFile : public ForwardingFile {
 public:
  FaultFile(FaultFileSystem& fs, std::unique_ptr<File> inner, std::string path)
      : ForwardingFile(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  // A dead process closes nothing; the inner file just goes away.
  ~FaultFile() override { close(); }

  size_t read(void* buf, size_t n) override {
    // Tested before next_read(), so reads of a dead process are not counted.
    if (fs_.dead()) return fail(kInjected), 0;
    switch (fs_.next_read(path_)) {
      case FaultFileSystem::ReadFault::kNone:
        return ForwardingFile::read(buf, n);
      case FaultFileSystem::ReadFault::kFailRead:
        return fail(kInjected), 0;
      case FaultFileSystem::ReadFault::kShortRead: {
        // Half of the bytes asked for: of 100 at most 50 arrive, of 1 none. The failure is
        // recorded after the read, so the caller still gets those bytes.
        const size_t got = ForwardingFile::read(buf, n / 2);
        fail(kInjected);
        return got;
      }
    }
    return 0;
  }
  void write(const void* buf, size_t n) override {
    if (fs_.should_fail("write " + path_)) return fail(kInjected);
    // From here until a good sync, close() counts as a changing call. A write refused above leaves
    // the flag as it was.
    written_ = true;
    ForwardingFile::write(buf, n);
  }
  void seek(int64_t offset) override {
    if (fs_.dead()) return fail(kInjected);
    ForwardingFile::seek(offset);
  }
  int64_t size() override {
    if (fs_.dead()) return fail(kInjected), -1;
    return ForwardingFile::size();
  }
  void truncate(int64_t length) override {
    if (fs_.should_fail("truncate " + path_)) return fail(kInjected);
    written_ = true;
    ForwardingFile::truncate(length);
  }
  Status try_lock() override {
    if (fs_.dead()) return fail(kInjected), status();
    const std::string refused = fs_.lock_failure(path_);
    if (!refused.empty()) {
      // The refusal is recorded on the file as well as returned, so ok() turns false too.
      const Status failed = Status::io_error({}, refused);
      fail(failed);
      return failed;
    }
    return ForwardingFile::try_lock();
  }
  std::optional<FileIdentity> identity() override {
    if (fs_.dead()) return fail(kInjected), std::nullopt;
    return ForwardingFile::identity();
  }
  void sync() override {
    if (fs_.should_fail("sync " + path_)) return fail(kInjected);
    ForwardingFile::sync();
    if (inner().ok()) written_ = false;  // a close after this has nothing left to write
  }
  void close() override {
    // The destructor closes again after an explicit close; without this flag a written file would
    // be counted twice.
    if (closed_) return;
    closed_ = true;
    if (fs_.dead()) return;
    if (written_ && fs_.should_fail("close " + path_)) {
      // The inner file is closed all the same, but directly, so that the injected fault is
      // recorded and not a failure of its own.
      inner().close();
      return fail(kInjected);
    }
    ForwardingFile::close();
  }

 private:
  FaultFileSystem& fs_;
  const std::string path_;
  bool written_ = false;
  bool closed_ = false;
};

}  // namespace

bool FaultFileSystem::should_fail(const std::string& call) {
  // Calls after a crash are refused uncounted, so calls() stays at the number of the call that
  // died.
  if (dead()) return true;
  ++calls_;
  if (act_ && calls_ == act_at_) {
    // Taken out before it runs, so an act may set up a later one with act_before() without losing
    // it. It runs before the fault is decided, and so even when the call then fails.
    auto act = std::move(act_);
    act_ = nullptr;
    act(call);
  }
  // Armed at 3, kFailOnce hits call 3 alone and kDiskFull hits 3, 4 and on; kCrash hits 3 here and
  // the later ones through dead().
  bool hit = fault_ != Fault::kNone &&
             (calls_ == fault_at_ || (fault_ == Fault::kDiskFull && calls_ > fault_at_));
  if (hit) tripped_ = true;
  return hit;
}

FaultFileSystem::ReadFault FaultFileSystem::next_read(const std::string& path) {
  // Counts with no fault armed too, so a run under kNone tells through reads() how far a sweep has
  // to go.
  ++reads_;
  read_paths_.insert(path);
  if (read_fault_ == ReadFault::kNone || reads_ != read_fault_at_) return ReadFault::kNone;
  read_tripped_ = true;
  return read_fault_;
}

std::string FaultFileSystem::lock_failure(const std::string& path) const {
  const auto found = lock_failures_.find(path);
  return found == lock_failures_.end() ? std::string() : found->second;
}

Status FaultFileSystem::open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  file->reset();
  // Only an open that would make a file is a changing call; an append to an existing one does not
  // move the count.
  bool creates =
      mode == OpenMode::kCreateNew ||
      ((mode == OpenMode::kAppend || mode == OpenMode::kAppendNoLink || mode == OpenMode::kLog) &&
       !exists(path));
  if (dead() || (creates && should_fail("create " + path))) return injected(path);
  std::unique_ptr<File> inner;
  const Status opened = inner_.open(path, mode, &inner);
  if (!opened.ok()) return opened;
  *file = std::make_unique<FaultFile>(*this, std::move(inner), path);
  return Status();
}

bool FaultFileSystem::exists(const std::string& path) {
  return !dead() && inner_.exists(path);
}

std::optional<FileIdentity> FaultFileSystem::identity(const std::string& path) {
  if (dead()) return std::nullopt;
  return inner_.identity(path);
}

bool FaultFileSystem::is_directory(const std::string& path) {
  return !dead() && inner_.is_directory(path);
}

Status FaultFileSystem::list_directory(const std::string& path, std::vector<std::string>* names) {
  if (dead()) return Status::io_error(path, "the run is dead");
  const auto unlistable = unlistable_.find(path);
  if (unlistable == unlistable_.end()) return inner_.list_directory(path, names);
  return Status::io_error(path, unlistable->second);
}

Status FaultFileSystem::remove(const std::string& path) {
  if (should_fail("remove " + path)) return injected(path);
  return inner_.remove(path);
}

Status FaultFileSystem::rename(const std::string& from, const std::string& to) {
  // The call is named after its target, while the status carries the source.
  if (should_fail("rename " + to)) return injected(from);
  return inner_.rename(from, to);
}

Status FaultFileSystem::link(const std::string& from, const std::string& to) {
  if (should_fail("link " + to)) return injected(to);
  return inner_.link(from, to);
}

Status FaultFileSystem::sync_directory(const std::string& path) {
  if (should_fail("sync_directory " + path)) return injected(path);
  return inner_.sync_directory(path);
}

bool FaultFileSystem::get_permissions(const std::string& path, uint32_t* mode) {
  return !dead() && inner_.get_permissions(path, mode);
}

Status FaultFileSystem::set_permissions(const std::string& path, uint32_t mode) {
  if (should_fail("set_permissions " + path)) return injected(path);
  return inner_.set_permissions(path, mode);
}

bool FaultFileSystem::get_owner(const std::string& path, uint32_t* user, uint32_t* group) {
  return !dead() && inner_.get_owner(path, user, group);
}

Status FaultFileSystem::set_owner(const std::string& path, uint32_t user, uint32_t group) {
  // Not put to should_fail(), so an owner change shifts no other call's number in a sweep.
  if (dead()) return injected(path);
  return inner_.set_owner(path, user, group);
}

Status FaultFileSystem::may_write(const std::string& path) {
  if (dead()) return injected(path);
  return inner_.may_write(path);
}

std::string FaultFileSystem::real_path(const std::string& path) {
  // There is no way to report a failure here, so a dead run gets the path back unresolved.
  if (dead()) return path;
  return inner_.real_path(path);
}

}  // namespace pelkaro
