#include "storage/staged_file.h"

#include <gtest/gtest.h>

#include "storage/data_file_lock.h"
#include "testing/fault_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/mem_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

struct Tree : MemFileSystem {
  Tree() {
    add_directory("/bbs");
    add_directory("/work");
    add_file("/bbs/MSGS", bytes("old"), 0640);
  }
};

// A staged successor of /bbs/MSGS holding `content`, finished: in the same
// directory, or in /work with its copy to be made beside the target.
std::unique_ptr<StagedFile> staged(FileSystem& fs, Clock& clock, bool via_work_dir,
                                   const std::string& content = "new") {
  MadeStagedFile made =
      via_work_dir
          ? StagedFile::create(fs, clock, "/work/PELKARO.$$M", "/bbs/MSGS", "/bbs/MSGS.$$M")
          : StagedFile::create(fs, clock, "/bbs/MSGS.$$M", "/bbs/MSGS", "");
  EXPECT_TRUE(made.status.ok()) << made.status.text();
  if (!made.file) return nullptr;
  made.file->file().write(content.data(), content.size());
  EXPECT_TRUE(made.file->finish().ok());
  return std::move(made.file);
}

TEST(StagedFile, PlacedBesideTheTargetRenamesOverItKeepingItsPermissions) {
  Tree fs;
  FixedClock clock(1992, 1, 5);
  auto file = staged(fs, clock, false);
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
  FixedClock clock(1992, 1, 5);
  auto file = staged(fs, clock, true);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->bring_beside().ok());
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
  };
  const Case cases[] = {{"beside_the_target", false, false},
                        {"in_the_work_directory", true, false},
                        {"copied_beside_from_the_work_directory", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree fs;
    FixedClock clock(1992, 1, 5);
    {
      std::unique_ptr<StagedFile> file = staged(fs, clock, c.via_work_dir);
      ASSERT_TRUE(file);
      if (c.brought_beside) {
        ASSERT_TRUE(file->bring_beside().ok());
      }
      EXPECT_GT(fs.all_files().size(), 1u);
    }
    EXPECT_EQ(fs.all_files(), std::vector<std::string>{"/bbs/MSGS"});
    EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("old"));
  }
}

TEST(StagedFile, WhatStandsAtTheTemporaryNameUnlockedIsPutAsideNeverFollowed) {
  struct Case {
    const char* name;
    void (*lay_out)(MemFileSystem&);
  };
  const Case cases[] = {
      {"file_of_a_run_that_died",
       [](MemFileSystem& fs) { fs.add_file("/bbs/MSGS.$$M", bytes("stale")); }},
      {"link_to_another_file",
       [](MemFileSystem& fs) { fs.add_symlink("/bbs/MSGS.$$M", "/etc/passwd"); }},
      {"link_to_nowhere", [](MemFileSystem& fs) { fs.add_symlink("/bbs/MSGS.$$M", "/nowhere"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree fs;
    fs.add_file("/etc/passwd", bytes("precious"));
    c.lay_out(fs);
    FixedClock clock(1992, 1, 5);
    auto file = staged(fs, clock, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(clock.waited_ms(), 0) << "nobody holds it: no wait";
    ASSERT_EQ(file->place(), StagedFile::Placement::kPlaced);
    EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
    EXPECT_EQ(fs.contents("/etc/passwd"), bytes("precious"));
  }
}

TEST(StagedFile, ATemporaryNameThatALiveRunHoldsIsWaitedForThenRefused) {
  Tree fs;
  fs.add_file("/work/PELKARO.$$M", bytes("another conference, half written"));
  auto other_run = opened(fs, "/work/PELKARO.$$M", OpenMode::kReadWrite);
  ASSERT_TRUE(other_run->try_lock().ok());
  FixedClock clock(1992, 1, 5);
  MadeStagedFile made =
      StagedFile::create(fs, clock, "/work/PELKARO.$$M", "/bbs/MSGS", "/bbs/MSGS.$$M");
  EXPECT_EQ(made.status.kind(), Status::Kind::kInUse);
  EXPECT_EQ(clock.waited_ms(), kLockWaitMs);
  EXPECT_EQ(fs.contents("/work/PELKARO.$$M"), bytes("another conference, half written"));

  other_run->close();  // that run is done: the name is free for the next one
  FixedClock later(1992, 1, 5);
  EXPECT_TRUE(StagedFile::create(fs, later, "/work/PELKARO.$$M", "/bbs/MSGS", "").status.ok());
}

TEST(StagedFile, ATemporaryNameThatItsRunFreesWhileThisOneLooksIsTakenOver) {
  // The other conference's run places or deletes its temporary file between
  // this run's look at the name and its open of what stood there.
  struct FreedBeforeOpen : Tree {
    Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
      if (mode == OpenMode::kReadWrite && path == "/work/PELKARO.$$M" && !freed) {
        freed = true;
        EXPECT_TRUE(remove(path).ok());
      }
      return Tree::open(path, mode, file);
    }
    bool freed = false;
  };
  FreedBeforeOpen fs;
  fs.add_file("/work/PELKARO.$$M", bytes("another conference"));
  FixedClock clock(1992, 1, 5);
  MadeStagedFile made =
      StagedFile::create(fs, clock, "/work/PELKARO.$$M", "/bbs/MSGS", "/bbs/MSGS.$$M");
  ASSERT_TRUE(fs.freed);
  EXPECT_TRUE(made.status.ok()) << made.status.text();
  EXPECT_EQ(clock.waited_ms(), 0);
}

TEST(StagedFile, ATargetThatChangedSinceItWasReadIsLeftAsItIs) {
  Tree fs;
  FixedClock clock(1992, 1, 5);
  const FileIdentity read_as = *fs.identity("/bbs/MSGS");
  auto file = staged(fs, clock, false);
  ASSERT_TRUE(file);
  file->expect_target(read_as);
  // The board appends to the message file while the run works.
  auto board = opened(fs, "/bbs/MSGS", OpenMode::kAppend);
  board->write("+post", 5);
  board->close();
  EXPECT_EQ(file->place(), StagedFile::Placement::kTargetChanged);
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("old+post"));
}

TEST(StagedFile, ATemporaryNameThatNoLongerRefersToTheFileWrittenIsNotPlaced) {
  Tree fs;
  FixedClock clock(1992, 1, 5);
  auto file = staged(fs, clock, false);
  ASSERT_TRUE(file);
  fs.add_file("/bbs/MSGS.$$M", bytes("someone else's"));  // a new file at the name
  EXPECT_EQ(file->place(), StagedFile::Placement::kNotPlaced);
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("old"));
}

TEST(StagedFile, AFailureAtAnyCallOfThePlacingLeavesTheTargetOldOrNew) {
  for (bool via_work_dir : {false, true}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << "work dir " << via_work_dir << ", call " << k);
      Tree mem;
      FaultFileSystem fs(mem);
      FixedClock clock(1992, 1, 5);
      std::vector<uint8_t> now;
      StagedFile::Placement placed;
      {
        auto file = staged(fs, clock, via_work_dir);
        ASSERT_TRUE(file);
        fs.arm(FaultFileSystem::Fault::kFailOnce, k);
        placed = file->place();
        now = mem.contents("/bbs/MSGS");
        EXPECT_TRUE(now == bytes("old") || now == bytes("new"));
        EXPECT_EQ(placed == StagedFile::Placement::kNotPlaced, now == bytes("old"));
      }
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

// --- Owner and group --------------------------------------------------------

struct Owner {
  uint32_t user = 0, group = 0;
  bool operator==(const Owner& o) const { return user == o.user && group == o.group; }
};

Owner owner_of(FileSystem& fs, const std::string& path) {
  Owner o;
  EXPECT_TRUE(fs.get_owner(path, &o.user, &o.group)) << path;
  return o;
}

// A run as root (its new files 0:0) on a board's files (1000:100): every file
// it stages beside the target is the board's from its creation on, so that
// one left behind by a run that died is the board's too. One in a work
// directory stays root's: the board's user must not be able to swap it.
TEST(StagedFile, EveryFileItMakesBesideTheTargetTakesTheTargetsOwnerFromItsCreationOn) {
  for (bool via_work_dir : {false, true}) {
    SCOPED_TRACE(via_work_dir ? "from a work directory" : "beside the target");
    Tree fs;
    EXPECT_TRUE(fs.set_owner("/bbs/MSGS", 1000, 100).ok());
    fs.set_creator(0, 0);
    FixedClock clock(1992, 1, 5);
    const Owner board{1000, 100};
    auto file = staged(fs, clock, via_work_dir);
    ASSERT_TRUE(file);
    EXPECT_EQ(owner_of(fs, file->path()), (via_work_dir ? Owner{0, 0} : board));
    ASSERT_TRUE(file->bring_beside().ok());
    EXPECT_EQ(owner_of(fs, file->incoming()), board);
    ASSERT_EQ(file->place(), StagedFile::Placement::kPlaced);
    EXPECT_EQ(owner_of(fs, "/bbs/MSGS"), board);
  }
}

TEST(StagedFile, ATargetThatChangedHandsMeanwhileGivesThePlacedFileItsNewOwner) {
  Tree fs;
  EXPECT_TRUE(fs.set_owner("/bbs/MSGS", 1000, 100).ok());
  fs.set_creator(0, 0);
  FixedClock clock(1992, 1, 5);
  auto file = staged(fs, clock, false);
  ASSERT_TRUE(file);
  EXPECT_TRUE(
      fs.set_owner("/bbs/MSGS", 1001, 101).ok());  // the sysop hands the board to another user
  ASSERT_EQ(file->place(), StagedFile::Placement::kPlaced);
  EXPECT_EQ(owner_of(fs, "/bbs/MSGS"), (Owner{1001, 101}));
}

TEST(StagedFile, ACopyBesideTheTargetThatWasSwappedIsNeitherPlacedNorDeleted) {
  Tree fs;
  FixedClock clock(1992, 1, 5);
  fs.add_file("/etc/shadow", bytes("secret"), 0600);
  {
    auto file = staged(fs, clock, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->bring_beside().ok());
    EXPECT_TRUE(fs.remove("/bbs/MSGS.$$M").ok());
    fs.add_symlink("/bbs/MSGS.$$M", "/etc/shadow");
    EXPECT_EQ(file->place(), StagedFile::Placement::kNotPlaced);
  }
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("old"));
  uint32_t mode = 0;
  ASSERT_TRUE(fs.get_permissions("/etc/shadow", &mode));
  EXPECT_EQ(mode, 0600u) << "never given the target's mode";
  EXPECT_TRUE(fs.has_file("/bbs/MSGS.$$M"));
  EXPECT_EQ(fs.contents("/etc/shadow"), bytes("secret"));
}

TEST(StagedFile, ATemporaryFileSwappedBeforeItsCopyIsNotCopied) {
  Tree fs;
  FixedClock clock(1992, 1, 5);
  fs.add_file("/etc/shadow", bytes("secret"), 0600);
  auto file = staged(fs, clock, true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs.remove("/work/PELKARO.$$M").ok());
  fs.add_symlink("/work/PELKARO.$$M", "/etc/shadow");
  EXPECT_FALSE(file->bring_beside().ok());
  EXPECT_FALSE(fs.has_file("/bbs/MSGS.$$M"));
}

TEST(StagedFile, ARunThatMayNotSetOwnersPlacesAllTheSame) {
  Tree fs;
  EXPECT_TRUE(fs.set_owner("/bbs/MSGS", 1000, 100).ok());
  fs.set_creator(2000, 2000);
  fs.set_owner_changes_allowed(false);
  FixedClock clock(1992, 1, 5);
  auto file = staged(fs, clock, true);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->place(), StagedFile::Placement::kPlaced);
  EXPECT_EQ(fs.contents("/bbs/MSGS"), bytes("new"));
  EXPECT_EQ(owner_of(fs, "/bbs/MSGS"), (Owner{2000, 2000}));
}

// The owner is set by name: a file put at the name meanwhile (by whoever may
// write the directory) must never be given away.
TEST(GiveOwnerOf, AFileThatNoLongerStandsAtTheNameIsLeftAlone) {
  Tree fs;
  EXPECT_TRUE(fs.set_owner("/bbs/MSGS", 1000, 100).ok());
  fs.set_creator(0, 0);
  auto made = opened(fs, "/bbs/NEW", OpenMode::kCreateNew);
  ASSERT_TRUE(made);
  fs.add_file("/etc/shadow", bytes("secret"));
  EXPECT_TRUE(fs.set_owner("/etc/shadow", 0, 42).ok());
  EXPECT_TRUE(fs.remove("/bbs/NEW").ok());
  fs.add_symlink("/bbs/NEW", "/etc/shadow");

  give_owner_of(fs, *made, "/bbs/NEW", "/bbs/MSGS");
  EXPECT_EQ(owner_of(fs, "/etc/shadow"), (Owner{0, 42}));

  EXPECT_TRUE(fs.remove("/bbs/NEW").ok());
  EXPECT_TRUE(fs.rename("/etc/shadow", "/bbs/NEW").ok());  // not a link: another file all the same
  give_owner_of(fs, *made, "/bbs/NEW", "/bbs/MSGS");
  EXPECT_EQ(owner_of(fs, "/bbs/NEW"), (Owner{0, 42}));
}

TEST(GiveOwnerOf, TheFileStillAtItsNameTakesTheModelsOwner) {
  Tree fs;
  EXPECT_TRUE(fs.set_owner("/bbs/MSGS", 1000, 100).ok());
  fs.set_creator(0, 0);
  auto made = opened(fs, "/bbs/NEW", OpenMode::kCreateNew);
  ASSERT_TRUE(made);
  give_owner_of(fs, *made, "/bbs/NEW", "/bbs/MSGS");
  EXPECT_EQ(owner_of(fs, "/bbs/NEW"), (Owner{1000, 100}));
}

TEST(DataFileLock, ALockHeldByAnotherRunIsWaitedForThenRefused) {
  Tree fs;
  auto other_run = opened(fs, "/bbs/MSGS", OpenMode::kRead);
  ASSERT_TRUE(other_run->try_lock().ok());
  FixedClock clock(1992, 1, 5);
  DataFileLock lock;
  EXPECT_EQ(lock.acquire(fs, clock, "/bbs/MSGS").status.kind(), Status::Kind::kInUse);
  EXPECT_EQ(clock.waited_ms(), kLockWaitMs);

  other_run->close();
  EXPECT_TRUE(lock.acquire(fs, clock, "/bbs/MSGS").status.ok());
  auto third_run = opened(fs, "/bbs/MSGS", OpenMode::kRead);
  EXPECT_EQ(third_run->try_lock().kind(), Status::Kind::kInUse) << "the lock is held for the run";
}

TEST(DataFileLock, AFileReplacedWhileTheRunWaitedIsLockedAnew) {
  Tree fs;
  FixedClock clock(1992, 1, 5);
  // The run before locked the old file, placed a new one at the name (its
  // staged file, locked too) and is now done with both.
  auto old_file = opened(fs, "/bbs/MSGS", OpenMode::kRead);
  ASSERT_TRUE(old_file->try_lock().ok());
  auto placed = staged(fs, clock, false, "renumbered");
  ASSERT_EQ(placed->place(), StagedFile::Placement::kPlaced);
  old_file->close();
  DataFileLock lock;
  std::string error;
  // The new file is still held by the run that placed it: this run waits.
  EXPECT_EQ(lock.acquire(fs, clock, "/bbs/MSGS").status.kind(), Status::Kind::kInUse);
  placed.reset();
  EXPECT_TRUE(lock.acquire(fs, clock, "/bbs/MSGS").status.ok());
  EXPECT_TRUE(lock.locked_as().same_file(*fs.identity("/bbs/MSGS")));
}

}  // namespace
}  // namespace pelkaro
