// What DataFileLock tells apart beside a lock held by another run: a file
// that cannot be opened, and a lock that cannot be taken at all.
#include "storage/data_file_lock.h"

#include <gtest/gtest.h>

#include "testing/fault_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/mem_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

TEST(DataFileLock, ALockThatFailsOutrightIsAFailureWithTheReasonAndIsNotWaitedFor) {
  MemFileSystem mem;
  mem.add_file("/bbs/MSGS", {1, 2, 3});
  FaultFileSystem fs(mem);
  fs.fail_locks_of("/bbs/MSGS", "No locks available");
  FixedClock clock(1992, 1, 5);
  DataFileLock lock;
  const DataFileLock::Acquired taken = lock.acquire(fs, clock, "/bbs/MSGS");
  EXPECT_TRUE(taken.opened);
  EXPECT_EQ(taken.status, Status::io_error("/bbs/MSGS", "No locks available"));
  EXPECT_EQ(clock.waited_ms(), 0);
  auto other_run = opened(mem, "/bbs/MSGS", OpenMode::kRead);
  EXPECT_TRUE(other_run->try_lock().ok()) << "nothing is held";
}

TEST(DataFileLock, AFileThatCannotBeOpenedIsNotOpenedRatherThanFailed) {
  MemFileSystem fs;
  fs.add_directory("/bbs");
  FixedClock clock(1992, 1, 5);
  DataFileLock lock;
  const DataFileLock::Acquired taken = lock.acquire(fs, clock, "/bbs/MSGS");
  EXPECT_FALSE(taken.opened);
  EXPECT_EQ(taken.status, Status::not_found("/bbs/MSGS", "no such file"));
  EXPECT_EQ(clock.waited_ms(), 0);
}

}  // namespace
}  // namespace pelkaro
