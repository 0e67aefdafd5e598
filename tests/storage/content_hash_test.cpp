#include "storage/content_hash.h"

#include <gtest/gtest.h>

#include <functional>

#include "storage/staged_file.h"
#include "support/reference_hash.h"
#include "testing/fixed_clock.h"
#include "testing/mem_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// A file written by a sequence of calls, as a phase writes its successor.
using Writes = std::function<void(File&)>;

void put(File& f, int64_t at, size_t n, uint8_t seed) {
  f.seek(at);
  const std::vector<uint8_t> b = pattern(n, seed);
  f.write(b.data(), b.size());
}

struct HashCase {
  const char* name;
  Writes writes;
  bool known;  // the hash follows the writes without a read back
};

class ContentHashWhileWriting : public testing::TestWithParam<HashCase> {};

// Each way of writing: the hash taken while writing, when it is known, is
// the hash of the bytes the file holds at the end; else it says so.
TEST_P(ContentHashWhileWriting, FollowsTheFileOrSaysItCannot) {
  MemFileSystem fs;
  fs.add_directory("/bbs");
  fs.add_file("/bbs/M.DEF", {});
  FixedClock clock(1992, 1, 5);
  MadeStagedFile made = StagedFile::create(fs, clock, "/bbs/M.$$M", "/bbs/M.DEF", "");
  ASSERT_TRUE(made.file);
  GetParam().writes(made.file->file());
  ASSERT_TRUE(made.file->finish().ok());
  const std::vector<uint8_t> on_disk = fs.contents("/bbs/M.$$M");

  // Read back or not, the staged file always gives the file's own hash.
  int64_t size = -1;
  uint64_t hash = 0;
  ASSERT_TRUE(made.file->content(&size, &hash).ok());
  EXPECT_EQ(size, static_cast<int64_t>(on_disk.size()));
  EXPECT_EQ(hash, reference_hash(on_disk));
  ASSERT_TRUE(hash_file(fs, "/bbs/M.$$M", &size, &hash).ok());
  EXPECT_EQ(hash, reference_hash(on_disk));

  // The hash taken while writing alone: the same writes, the file then
  // gone, so that nothing can be read back.
  MemFileSystem again;
  again.add_directory("/bbs");
  again.add_file("/bbs/M.DEF", {});
  MadeStagedFile second = StagedFile::create(again, clock, "/bbs/M.$$M", "/bbs/M.DEF", "");
  ASSERT_TRUE(second.file);
  GetParam().writes(second.file->file());
  EXPECT_TRUE(again.remove("/bbs/M.$$M").ok());
  const bool had = second.file->content(&size, &hash).ok();
  EXPECT_EQ(had, GetParam().known);
  if (had) {
    EXPECT_EQ(hash, reference_hash(on_disk));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ContentHashWhileWriting,
    testing::Values(HashCase{"front_to_back", [](File& f) { put(f, 0, 5000, 1); }, true},
                    HashCase{"first_record_after_the_body",
                             [](File& f) {
                               put(f, 0, 640, 1);
                               put(f, 640, 3000, 2);
                               put(f, 0, 128, 3);
                             },
                             true},
                    HashCase{"first_record_read_and_patched_twice",
                             [](File& f) {
                               put(f, 0, 1280, 1);
                               uint8_t rec[128];
                               f.seek(0);
                               f.read(rec, sizeof rec);
                               put(f, 40, 10, 4);
                               put(f, 0, 128, 5);
                             },
                             true},
                    HashCase{"in_odd_pieces",
                             [](File& f) {
                               for (int64_t at = 0; at < 4000; at += 37)
                                 put(f, at, 37, static_cast<uint8_t>(at));
                             },
                             true},
                    HashCase{"shorter_than_a_record", [](File& f) { put(f, 0, 60, 1); }, true},
                    HashCase{"empty", [](File&) {}, true},
                    HashCase{"a_hole", [](File& f) { put(f, 256, 128, 1); }, false},
                    HashCase{"into_the_body_again",
                             [](File& f) {
                               put(f, 0, 1280, 1);
                               put(f, 300, 128, 2);
                             },
                             false},
                    HashCase{"across_the_first_record_into_the_body",
                             [](File& f) {
                               put(f, 0, 1280, 1);
                               put(f, 100, 100, 2);
                             },
                             false},
                    HashCase{"cut_short",
                             [](File& f) {
                               put(f, 0, 1280, 1);
                               f.truncate(640);
                             },
                             false}),
    [](const testing::TestParamInfo<HashCase>& info) { return std::string(info.param.name); });

// Someone else lengthens the staged file after the run wrote it: the length
// on the disk is not the one written, so the hash is taken from the file as
// it reads, never from the writes.
TEST(ContentHash, AFileLengthenedByAnotherIsReadBack) {
  MemFileSystem fs;
  fs.add_directory("/bbs");
  fs.add_file("/bbs/M.DEF", {});
  FixedClock clock(1992, 1, 5);
  MadeStagedFile made = StagedFile::create(fs, clock, "/bbs/M.$$M", "/bbs/M.DEF", "");
  ASSERT_TRUE(made.file);
  put(made.file->file(), 0, 1000, 1);
  {
    std::unique_ptr<File> other = opened(fs, "/bbs/M.$$M", OpenMode::kReadWrite);
    other->seek(1000);
    other->write("x", 1);
    other->close();
  }
  int64_t size = 0;
  uint64_t hash = 0;
  ASSERT_TRUE(made.file->content(&size, &hash).ok());
  EXPECT_EQ(size, 1001);
  EXPECT_EQ(hash, reference_hash(fs.contents("/bbs/M.$$M")));
}

}  // namespace
}  // namespace pelkaro
