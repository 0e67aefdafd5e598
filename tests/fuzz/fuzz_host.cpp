/*
 * Wraps the files opened through the counting layer so that their reads, writes and seeks add to
 * totals kept in the file system, and starts the program on the host's platform.
 */
#include "fuzz_host.h"

#include "program/run_sequence.h"

namespace pelkaro {
namespace {

class CountingFile : public ForwardingFile {
 public:
  CountingFile(CountingFileSystem& fs, std::unique_ptr<File> inner)
      : ForwardingFile(std::move(inner)), fs_(fs) {}

  size_t read(void* buf, size_t n) override {
    ++fs_.calls;
    size_t got = ForwardingFile::read(buf, n);
    fs_.bytes_read += got;
    return got;
  }
  void write(const void* buf, size_t n) override {
    ++fs_.calls;
    fs_.bytes_written += n;
    ForwardingFile::write(buf, n);
  }
  void seek(int64_t offset) override {
    ++fs_.calls;
    ForwardingFile::seek(offset);
  }

 private:
  // Shared by the files it opened, so it must outlive them.
  CountingFileSystem& fs_;
};

}  // namespace

Status CountingFileSystem::open(const std::string& path, OpenMode mode,
                                std::unique_ptr<File>* file) {
  std::unique_ptr<File> inner;
  const Status opened = inner_.open(path, mode, &inner);
  if (opened.ok()) *file = std::make_unique<CountingFile>(*this, std::move(inner));
  return opened;
}

int FuzzHost::run(const std::vector<std::string>& args) {
  // Files and counters carry over from an earlier run; the console text does not.
  console.clear_output();
  return run_program(platform, args);
}

}  // namespace pelkaro
