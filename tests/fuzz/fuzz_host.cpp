#include "fuzz_host.h"

#include "program/run_sequence.h"

namespace pelkaro {
namespace {

class CountingFile : public File {
 public:
  CountingFile(CountingFileSystem& fs, std::unique_ptr<File> inner)
      : fs_(fs), inner_(std::move(inner)) {}

  size_t read(void* buf, size_t n) override {
    ++fs_.calls;
    size_t got = inner_->read(buf, n);
    fs_.bytes_read += got;
    pass_failure();
    return got;
  }
  void write(const void* buf, size_t n) override {
    ++fs_.calls;
    fs_.bytes_written += n;
    inner_->write(buf, n);
    pass_failure();
  }
  void seek(int64_t offset) override {
    ++fs_.calls;
    inner_->seek(offset);
    pass_failure();
  }
  int64_t tell() const override { return inner_->tell(); }
  int64_t size() override { return inner_->size(); }
  void sync() override {
    inner_->sync();
    pass_failure();
  }
  void close() override {
    inner_->close();
    pass_failure();
  }
  void truncate(int64_t length) override {
    inner_->truncate(length);
    pass_failure();
  }
  LockResult try_lock() override {
    LockResult got = inner_->try_lock();
    pass_failure();
    return got;
  }
  std::optional<FileIdentity> identity() override {
    auto id = inner_->identity();
    pass_failure();
    return id;
  }

 private:
  void pass_failure() {
    if (!inner_->ok()) fail(inner_->error());
  }
  CountingFileSystem& fs_;
  std::unique_ptr<File> inner_;
};

}  // namespace

std::unique_ptr<File> CountingFileSystem::open(const std::string& path, OpenMode mode,
                                               std::string* error) {
  auto inner = inner_.open(path, mode, error);
  if (!inner) return nullptr;
  return std::make_unique<CountingFile>(*this, std::move(inner));
}

int FuzzHost::run(const std::vector<std::string>& args) {
  console.clear_output();
  return run_program(platform, args);
}

}  // namespace pelkaro
