#include "testing/fault_file_system.h"

namespace pelkaro {
namespace {

constexpr const char* kInjected = "injected fault";

void set_error(std::string* error) {
  if (error) *error = kInjected;
}

// Passes calls on to the inner file, asking the file system before each call
// that changes something.
class FaultFile : public File {
 public:
  FaultFile(FaultFileSystem& fs, std::unique_ptr<File> inner) : fs_(fs), inner_(std::move(inner)) {}
  ~FaultFile() override {
    // A dead process closes nothing; the inner file just goes away. A crash
    // that falls on this close cannot leave a destructor: from here on every
    // call does nothing, which is all a dead process does.
    try {
      if (!fs_.dead()) close();
    } catch (const SimulatedCrash&) {
    }
  }

  size_t read(void* buf, size_t n) override {
    if (fs_.dead()) return 0;
    size_t got = inner_->read(buf, n);
    if (!inner_->ok()) fail(inner_->error());
    return got;
  }
  void write(const void* buf, size_t n) override {
    if (fs_.should_fail()) return fail(kInjected);
    written_ = true;
    inner_->write(buf, n);
    if (!inner_->ok()) fail(inner_->error());
  }
  void seek(int64_t offset) override {
    if (fs_.dead()) return;
    inner_->seek(offset);
    if (!inner_->ok()) fail(inner_->error());
  }
  int64_t tell() const override { return inner_->tell(); }
  void truncate(int64_t length) override {
    if (fs_.should_fail()) return fail(kInjected);
    written_ = true;
    inner_->truncate(length);
    if (!inner_->ok()) fail(inner_->error());
  }
  LockResult try_lock() override {
    if (fs_.dead()) return LockResult::kFailed;
    LockResult got = inner_->try_lock();
    if (!inner_->ok()) fail(inner_->error());
    return got;
  }
  std::optional<FileIdentity> identity() override {
    auto id = inner_->identity();
    if (!inner_->ok()) fail(inner_->error());
    return id;
  }
  int64_t size() override { return inner_->size(); }
  void sync() override {
    if (fs_.should_fail()) return fail(kInjected);
    inner_->sync();
    if (!inner_->ok()) return fail(inner_->error());
    written_ = false;  // a close after this has nothing left to write
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    if (written_ && fs_.should_fail()) {
      inner_->close();
      return fail(kInjected);
    }
    if (fs_.dead()) return;
    inner_->close();
    if (!inner_->ok()) fail(inner_->error());
  }

 private:
  FaultFileSystem& fs_;
  std::unique_ptr<File> inner_;
  bool written_ = false;
  bool closed_ = false;
};

}  // namespace

bool FaultFileSystem::should_fail() {
  if (dead()) return true;
  ++calls_;
  bool hit = fault_ != Fault::kNone &&
             (calls_ == fault_at_ || (fault_ == Fault::kDiskFull && calls_ > fault_at_));
  if (!hit) return false;
  tripped_ = true;
  if (fault_ == Fault::kCrash) throw SimulatedCrash{};
  return true;
}

std::unique_ptr<File> FaultFileSystem::open(const std::string& path, OpenMode mode,
                                            std::string* error) {
  bool creates =
      mode == OpenMode::kCreateNew ||
      ((mode == OpenMode::kAppend || mode == OpenMode::kAppendNoLink || mode == OpenMode::kLog) &&
       !exists(path));
  if (dead() || (creates && should_fail())) {
    set_error(error);
    return nullptr;
  }
  auto inner = inner_.open(path, mode, error);
  if (!inner) return nullptr;
  return std::make_unique<FaultFile>(*this, std::move(inner));
}

bool FaultFileSystem::list_directory(const std::string& path, std::vector<std::string>* names,
                                     std::string* error) {
  const auto unlistable = unlistable_.find(path);
  if (unlistable == unlistable_.end()) return inner_.list_directory(path, names, error);
  if (error) *error = unlistable->second;
  return false;
}

bool FaultFileSystem::remove(const std::string& path, std::string* error) {
  if (should_fail()) return set_error(error), false;
  return inner_.remove(path, error);
}

bool FaultFileSystem::rename(const std::string& from, const std::string& to, std::string* error) {
  if (should_fail()) return set_error(error), false;
  return inner_.rename(from, to, error);
}

bool FaultFileSystem::sync_directory(const std::string& path, std::string* error) {
  if (should_fail()) return set_error(error), false;
  return inner_.sync_directory(path, error);
}

bool FaultFileSystem::set_permissions(const std::string& path, uint32_t mode, std::string* error) {
  if (should_fail()) return set_error(error), false;
  return inner_.set_permissions(path, mode, error);
}

}  // namespace pelkaro
