// What DataFileLock tells apart beside a lock held by another run: a file
// that cannot be opened, and a lock that cannot be taken at all.
#include "storage/data_file_lock.h"

#include <gtest/gtest.h>

#include "testing/fault_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

TEST(DataFileLock, ALockThatFailsOutrightIsAFailureWithTheReasonAndIsNotWaitedFor) {
  MemFileSystem mem;
  mem.add_file("/bbs/MSGS", {1, 2, 3});
  FaultFileSystem fs(mem);
  fs.fail_locks_of("/bbs/MSGS", "No locks available");
  FixedClock clock(1992, 1, 5);
  DataFileLock lock;
  std::string error;
  EXPECT_EQ(lock.acquire(fs, clock, "/bbs/MSGS", &error), DataFileLock::Status::kFailed);
  EXPECT_EQ(error, "No locks available");
  EXPECT_EQ(clock.waited_ms(), 0);
  auto other_run = mem.open("/bbs/MSGS", OpenMode::kRead);
  EXPECT_EQ(other_run->try_lock(), LockResult::kLocked) << "nothing is held";
}

TEST(DataFileLock, AFileThatCannotBeOpenedIsNotOpenedRatherThanFailed) {
  MemFileSystem fs;
  fs.add_directory("/bbs");
  FixedClock clock(1992, 1, 5);
  DataFileLock lock;
  std::string error;
  EXPECT_EQ(lock.acquire(fs, clock, "/bbs/MSGS", &error), DataFileLock::Status::kNotOpened);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(clock.waited_ms(), 0);
}

}  // namespace
}  // namespace pelkaro
