/*
 * Follows a staged file from its creation to its placing or its deletion, on an in-memory tree
 * that starts with the target as its one file. staged() creates, writes and finishes one; place()
 * then puts it over the target, and a staged file destroyed before that takes its files with it.
 * The tests cover both routes, beside the target and through /work, and look at the tree after
 * moves, assignment and a failure at each call of the placing.
 */
#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include "testing/fault_file_system.h"
#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// A staged successor of /bbs/MSGS holding `content`, finished: in the same
// directory, or in /work with its copy to be made beside the target.
std::optional<StagedFile> staged(FileSystem& fs, bool via_work_dir,
                                 const std::string& content = "new") {
  // The last argument names the copy to be made beside the target; it is empty when the temporary
  // file is already there.
  std::optional<StagedFile> file =
      via_work_dir ? StagedFile::create(fs, "/work/PELKARO.$$M", "/bbs/MSGS", "/bbs/MSGS.$$M")
                   : StagedFile::create(fs, "/bbs/MSGS.$$M", "/bbs/MSGS", "");
  if (!file) return file;
  file->file().write(content.data(), content.size());
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
  // result cannot do.
  EXPECT_TRUE(file->finish());
  return file;
}

// The target is the one file here, so a listing of just /bbs/MSGS proves that no temporary file or
// copy is left.
struct Tree : MemFileSystem {
  Tree() {
    add_directory("/bbs");
    add_directory("/work");
    add_file("/bbs/MSGS", bytes("old"), 0640);
  }
};

TEST(StagedFile, PlacedBesideTheTargetRenamesOverItKeepingItsPermissions) {
  Tree fs;
  auto file = staged(fs, false);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->place(), StagedFile::Placement::kPlaced);
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
  EXPECT_EQ(fs.all_files(), std::vector<std::string>{"/bbs/MSGS"});
  uint32_t mode = 0;
  ASSERT_TRUE(fs.get_permissions("/bbs/MSGS", &mode));
  EXPECT_EQ(mode, 0640u);
  fs.crash();  // the rename and the data were both made durable
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
}

TEST(StagedFile, PlacedFromAWorkDirectoryIsCopiedBesideThenRenamed) {
  Tree fs;
  auto file = staged(fs, true);
  ASSERT_TRUE(file);
  // Called by itself so that the copy can be seen before the rename. place() does not depend on
  // it: other tests here place from /work without this step.
  ASSERT_TRUE(file->bring_beside());
  EXPECT_EQ(fs.contents("/bbs/MSGS.$$M"), bytes("new"));
  ASSERT_EQ(file->place(), StagedFile::Placement::kPlaced);
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
  EXPECT_EQ(fs.all_files(), std::vector<std::string>{"/bbs/MSGS"});
}

TEST(StagedFile, WhatIsNotPlacedIsDeletedWhenItGoes) {
  struct Case {
    const char* name;
    bool via_work_dir;
    bool brought_beside;
    bool finished;
  };
  // The three flags are whether the file goes through /work, whether its copy is made beside the
  // target, and whether it is finished; the copy is asked for only in a finished case.
  const Case cases[] = {{"open_beside_the_target", false, false, false},
                        {"finished_beside_the_target", false, false, true},
                        {"finished_in_the_work_directory", true, false, true},
                        {"copied_beside_from_the_work_directory", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree fs;
    {
      // The inner block ends the life of the staged file before the tree is compared below.
      std::optional<StagedFile> file =
          c.finished ? staged(fs, c.via_work_dir)
                     : StagedFile::create(fs, "/bbs/MSGS.$$M", "/bbs/MSGS", "");
      ASSERT_TRUE(file);
      if (c.brought_beside) ASSERT_TRUE(file->bring_beside());
      std::optional<StagedFile> moved = std::move(file);  // the moved-from one deletes nothing
      file.reset();
      // The moved-from object is gone by now while `moved` still lives, so more than one file
      // shows that the deletion went over to the new owner.
      EXPECT_GT(fs.all_files().size(), 1u);
    }
    EXPECT_EQ(fs.all_files(), std::vector<std::string>{"/bbs/MSGS"});
    EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("old"));
  }
}

TEST(StagedFile, AssigningOverOneDeletesItsFiles) {
  Tree fs;
  std::optional<StagedFile> first = staged(fs, false, "first");
  std::optional<StagedFile> second = staged(fs, true, "second");
  ASSERT_TRUE(first && second);
  *first = std::move(*second);
  // This is also the name under which the second one makes its copy. The first one's file has to
  // go during the assignment, because deleting it later could take away the copy that place()
  // needs.
  EXPECT_FALSE(fs.has_file("/bbs/MSGS.$$M"));
  EXPECT_TRUE(fs.has_file("/work/PELKARO.$$M"));
  ASSERT_EQ(first->place(), StagedFile::Placement::kPlaced);
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("second"));
}

TEST(StagedFile, ALinkPlantedAtTheTemporaryNameIsReplacedNotWrittenThrough) {
  Tree fs;
  fs.add_file("/etc/passwd", bytes("precious"));
  fs.add_symlink("/bbs/MSGS.$$M", "/etc/passwd");
  auto file = staged(fs, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(fs.contents("/etc/passwd"), bytes("precious"));
  ASSERT_EQ(file->place(), StagedFile::Placement::kPlaced);
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
}

TEST(StagedFile, AFailureAtAnyCallOfThePlacingLeavesTheTargetOldOrNew) {
  for (bool via_work_dir : {false, true}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << "work dir " << via_work_dir << ", call " << k);
      Tree mem;
      FaultFileSystem fs(mem);
      // Both results are kept outside the block, as they are judged again after the staged file is
      // destroyed.
      std::vector<uint8_t> now;
      StagedFile::Placement placed;
      {
        auto file = staged(fs, via_work_dir);
        ASSERT_TRUE(file);
        // Creating, writing and finishing are over, so k = 1 does not fall on any of them.
        fs.arm(FaultFileSystem::Fault::kFailOnce, k);
        placed = file->place();
        now = mem.contents("/bbs/MSGS");
        EXPECT_TRUE(now == bytes("old") || now == bytes("new"));
        // kNotPlaced must mean exactly that the old content stands. If a call fails after the
        // rename, the answer can be neither kNotPlaced nor, by the check after the block, kPlaced.
        EXPECT_EQ(placed == StagedFile::Placement::kNotPlaced, now == bytes("old"));
      }
      // Asked after the block, so a failure during the destruction counts as well. A placed file
      // must therefore make no failing call when it goes, or the check for a tripped run would not
      // hold.
      if (!fs.tripped()) {
        EXPECT_EQ(placed, StagedFile::Placement::kPlaced);
        break;
      }
      EXPECT_NE(placed, StagedFile::Placement::kPlaced);
      // Gone once the staged file is: the copy beside the target always, the
      // temporary file unless its one deletion was the call that failed.
      EXPECT_FALSE(mem.has_file("/bbs/MSGS.$$M") && via_work_dir);
    }
  }
}

}  // namespace
}  // namespace pelkaro
