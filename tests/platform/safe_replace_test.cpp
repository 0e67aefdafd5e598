/*
 * Writes a temporary file and puts it in a target's place over an in-memory file system, then
 * looks at what stands under each name. write_temp does the first half, a written and finished
 * temporary file; replace_file does the second. Its fourth argument is empty when the temporary
 * file lies beside the target, and otherwise names the copy to make there. The last test repeats
 * the second half with a failure at call 1, 2, 3 and so on until a run meets none.
 */
#include "platform/safe_replace.h"

#include <gtest/gtest.h>

#include "platform/fault_file_system.h"
#include "platform/mem_file_system.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Writes `content` to a new temporary file and finishes it.
bool write_temp(FileSystem& fs, const std::string& path, const std::string& content) {
  auto file = create_temp_file(fs, path);
  if (!file) return false;
  file->write(content.data(), content.size());
  return finish_written_file(*file);
}

TEST(CreateTempFile, DeletesAStaleFileAndNeverWritesThroughALink) {
  MemFileSystem fs;
  fs.add_file("/bbs/X.$$M", bytes("stale"));
  fs.add_file("/etc/passwd", bytes("precious"));
  ASSERT_TRUE(write_temp(fs, "/bbs/X.$$M", "new"));
  EXPECT_EQ(fs.contents("/bbs/X.$$M"), bytes("new"));

  fs.add_symlink("/bbs/Y.$$M", "/etc/passwd");
  ASSERT_TRUE(write_temp(fs, "/bbs/Y.$$M", "new"));  // the link itself is replaced
  EXPECT_EQ(fs.contents("/etc/passwd"), bytes("precious"));
}

TEST(ReplaceFile, BesideTheTargetRenamesOverItKeepingItsPermissions) {
  MemFileSystem fs;
  // write_temp names no mode, so the 0640 expected below is the one this target had.
  fs.add_file("/bbs/MSGS", bytes("old"), 0640);
  ASSERT_TRUE(write_temp(fs, "/bbs/MSGS.$$M", "new"));
  ASSERT_TRUE(replace_file(fs, "/bbs/MSGS.$$M", "/bbs/MSGS", ""));
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
  EXPECT_FALSE(fs.has_file("/bbs/MSGS.$$M"));
  uint32_t mode = 0;
  ASSERT_TRUE(fs.get_permissions("/bbs/MSGS", &mode));
  EXPECT_EQ(mode, 0640u);
  fs.crash();  // the rename and the data were both made durable
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
}

TEST(ReplaceFile, FromAWorkDirectoryCopiesBesideThenRenames) {
  MemFileSystem fs;
  fs.add_file("/bbs/MSGS", bytes("old"));
  fs.add_directory("/work");
  ASSERT_TRUE(write_temp(fs, "/work/PELKARO.$$M", "new"));
  ASSERT_TRUE(replace_file(fs, "/work/PELKARO.$$M", "/bbs/MSGS", "/bbs/MSGS.$$M"));
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
  EXPECT_FALSE(fs.has_file("/work/PELKARO.$$M"));
  EXPECT_FALSE(fs.has_file("/bbs/MSGS.$$M"));
}

TEST(ReplaceFile, AFailureAtAnyCallLeavesTheTargetOldOrNew) {
  for (bool via_work_dir : {false, true}) {
    // The loop has no upper bound: it ends at the first k beyond the calls that replace_file
    // makes.
    for (int k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << "work dir " << via_work_dir << ", call " << k);
      MemFileSystem mem;
      mem.add_file("/bbs/MSGS", bytes("old"));
      mem.add_directory("/work");
      FaultFileSystem fs(mem);
      std::string temp = via_work_dir ? "/work/PELKARO.$$M" : "/bbs/MSGS.$$M";
      ASSERT_TRUE(write_temp(fs, temp, "new"));
      // Armed after the temporary file is finished, so that the failure falls within replace_file
      // and not within write_temp.
      fs.arm(FaultFileSystem::Fault::kFailOnce, k);
      bool ok = replace_file(fs, temp, "/bbs/MSGS", via_work_dir ? "/bbs/MSGS.$$M" : "");
      // Read from mem and not through fs, so that the look itself cannot meet the armed failure.
      auto now = mem.contents("/bbs/MSGS");
      EXPECT_TRUE(now == bytes("old") || now == bytes("new"));
      if (!fs.tripped()) {
        EXPECT_TRUE(ok);
        break;
      }
      // A false answer with the new content in place is allowed, since a call after the rename may
      // fail; a true answer over the old content is not.
      EXPECT_FALSE(ok && now == bytes("old"));
      // Without a work directory this same name is the temporary file itself, which may be left
      // after a failure, so the check holds for the copy alone.
      EXPECT_FALSE(mem.has_file("/bbs/MSGS.$$M") && via_work_dir);
    }
  }
}

}  // namespace
}  // namespace pelkaro
