/*
 * Checks that creating a temporary file at a name already taken, by an old file or by a symbolic
 * link, gives a new file there and leaves the link's target unchanged.
 */
#include "storage/safe_replace.h"

#include <gtest/gtest.h>

#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Writes `content` to a new temporary file and finishes it.
bool write_temp(FileSystem& fs, const std::string& path, const std::string& content) {
  std::unique_ptr<File> file;
  if (!create_temp_file(fs, path, &file).ok()) return false;
  file->write(content.data(), content.size());
  return finish_written_file(*file).ok();
}

TEST(CreateTempFile, DeletesAStaleFileAndNeverWritesThroughALink) {
  MemFileSystem fs;
  fs.add_file("/bbs/X.$$M", bytes("stale"));
  fs.add_file("/etc/passwd", bytes("precious"));
  ASSERT_TRUE(write_temp(fs, "/bbs/X.$$M", "new"));
  // Comparing the whole content also catches leftovers: writing over the five old bytes without
  // truncating would leave "newle".
  EXPECT_EQ(fs.contents("/bbs/X.$$M"), bytes("new"));

  fs.add_symlink("/bbs/Y.$$M", "/etc/passwd");
  ASSERT_TRUE(write_temp(fs, "/bbs/Y.$$M", "new"));  // the link itself is replaced
  EXPECT_EQ(fs.contents("/etc/passwd"), bytes("precious"));
}

}  // namespace
}  // namespace pelkaro
