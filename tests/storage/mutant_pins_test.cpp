// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/data_file_lock.h"
#include "storage/safe_replace.h"
#include "storage/staged_file.h"
#include "testing/fixed_clock.h"
#include "testing/forwarding_file_system.h"
#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

// Refuses to delete anything, with a reason of its own.
class NoRemoveFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Status remove(const std::string& path) override {
    return Status::io_error(path, "deleting refused here");
  }
};

TEST(CreateTempFilePins, AStaleFileThatCannotBeDeletedIsTheFailureTold) {
  MemFileSystem mem;
  mem.add_file("/bbs/X.$$M", {'s', 't', 'a', 'l', 'e'});
  NoRemoveFileSystem fs(mem);
  std::unique_ptr<File> file;
  EXPECT_EQ(create_temp_file(fs, "/bbs/X.$$M", &file).reason(), "deleting refused here");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(mem.contents("/bbs/X.$$M"), (std::vector<uint8_t>{'s', 't', 'a', 'l', 'e'}));
}

// Counts the reads of files opened for reading; every write to a file it
// creates fails.
class FullDiskFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> inner;
    const Status opened = inner_.open(path, mode, &inner);
    if (opened.ok()) {
      *file = std::make_unique<Watched>(std::move(inner), mode == OpenMode::kCreateNew, reads);
    }
    return opened;
  }
  int reads = 0;

 private:
  class Watched : public ForwardingFile {
   public:
    Watched(std::unique_ptr<File> inner, bool full, int& reads)
        : ForwardingFile(std::move(inner)), full_(full), reads_(reads) {}
    size_t read(void* buf, size_t n) override {
      ++reads_;
      return ForwardingFile::read(buf, n);
    }
    void write(const void* buf, size_t n) override {
      if (full_) return fail("No space left on device");
      ForwardingFile::write(buf, n);
    }

   private:
    bool full_;
    int& reads_;
  };
};

TEST(CopyFilePins, TheCopyStopsAtTheFirstWriteThatFails) {
  MemFileSystem mem;
  mem.add_file("/work/PELKARO.$$M", std::vector<uint8_t>(4 * 65536, 'm'));
  mem.add_directory("/bbs");
  FullDiskFileSystem fs(mem);
  EXPECT_EQ(copy_file(fs, "/work/PELKARO.$$M", "/bbs/TENNISM.$$M").reason(),
            "No space left on device");
  EXPECT_EQ(fs.reads, 1);  // the first 64 KB only: nothing more is read for a full disk
}

// Puts a new file at the name right after the lock opened the old one, as a
// run that replaced the file while this one waited would.
class ReplacedOnOpenFileSystem : public ForwardingFileSystem {
 public:
  ReplacedOnOpenFileSystem(MemFileSystem& mem) : ForwardingFileSystem(mem), mem_(mem) {}
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    const Status opened = inner_.open(path, mode, file);
    if (++opens == 1) {
      EXPECT_TRUE(mem_.remove(path).ok());
      mem_.add_file(path, {'n', 'e', 'w'});
    }
    return opened;
  }
  int opens = 0;

 private:
  MemFileSystem& mem_;
};

TEST(DataFileLockPins, AFileReplacedBeforeItsLockIsTheNewFileThatGetsLocked) {
  MemFileSystem mem;
  mem.add_file("/bbs/TENNISM.DEF", {'o', 'l', 'd'});
  ReplacedOnOpenFileSystem fs(mem);
  FixedClock clock(2026, 12, 25);
  DataFileLock lock;
  ASSERT_TRUE(lock.acquire(fs, clock, "/bbs/TENNISM.DEF").status.ok());
  EXPECT_EQ(fs.opens, 2);
  const std::optional<FileIdentity> now = mem.identity("/bbs/TENNISM.DEF");
  ASSERT_TRUE(now);
  EXPECT_TRUE(lock.locked_as().same_file(*now));
}

// A data file deleted after it was read, before its successor is placed: the
// run must not put a file at a name that no longer holds what it read.
TEST(StagedFilePins, ATargetDeletedSinceItWasReadIsNotReplaced) {
  MemFileSystem fs;
  fs.add_directory("/bbs");
  fs.add_file("/bbs/MSGS", {'o', 'l', 'd'});
  FixedClock clock(2026, 12, 25);
  const FileIdentity read_as = *fs.identity("/bbs/MSGS");
  MadeStagedFile made = StagedFile::create(fs, clock, "/bbs/MSGS.$$M", "/bbs/MSGS", "");
  ASSERT_TRUE(made.status.ok()) << made.status.text();
  made.file->expect_target(read_as);
  made.file->file().write("new", 3);
  ASSERT_TRUE(made.file->finish().ok());
  ASSERT_TRUE(fs.remove("/bbs/MSGS").ok());
  EXPECT_EQ(made.file->place(), StagedFile::Placement::kTargetChanged);
  EXPECT_FALSE(fs.exists("/bbs/MSGS"));
}

// Kept for the next run to place, a file staged in a work directory is the
// copy beside the target: the temporary file in the work directory goes.
TEST(StagedFilePins, AFileKeptForRecoveryLeavesOnlyItsCopyBesideTheTarget) {
  MemFileSystem fs;
  fs.add_directory("/bbs");
  fs.add_directory("/work");
  fs.add_file("/bbs/MSGS", {'o', 'l', 'd'});
  FixedClock clock(2026, 12, 25);
  {
    MadeStagedFile made =
        StagedFile::create(fs, clock, "/work/PELKARO.$$M", "/bbs/MSGS", "/bbs/MSGS.$$M");
    ASSERT_TRUE(made.status.ok()) << made.status.text();
    made.file->file().write("new", 3);
    ASSERT_TRUE(made.file->finish().ok());
    ASSERT_TRUE(made.file->bring_beside().ok());
    made.file->keep_for_recovery();
  }
  EXPECT_FALSE(fs.exists("/work/PELKARO.$$M"));
  EXPECT_EQ(fs.contents("/bbs/MSGS.$$M"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(fs.contents("/bbs/MSGS"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace pelkaro
