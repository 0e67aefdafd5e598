// The dry run's file system: the run sees its own changes, the disk below
// sees none of them.
#include "platform/dry_run_file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "platform/real_file_system.h"
#include "testing/fault_file_system.h"
#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A disk with two files, a fault layer that fails the first changing call
// that reaches it, and the dry run's file system on top.
struct Overlay : testing::Test {
  Overlay() : faults(disk), dry(faults) {
    disk.add_directory("/bbs");
    disk.add_file("/bbs/A", bytes("alpha"), 0640);
    disk.add_file("/bbs/B", bytes("bravo"));
    faults.arm(FaultFileSystem::Fault::kFailOnce, 1);
  }
  void TearDown() override {
    EXPECT_EQ(faults.calls(), 0) << "a changing call reached the disk";
    EXPECT_EQ(disk.all_files(), (std::vector<std::string>{"/bbs/A", "/bbs/B"}));
    EXPECT_EQ(disk.contents("/bbs/A"), bytes("alpha"));
    EXPECT_EQ(disk.contents("/bbs/B"), bytes("bravo"));
  }
  std::string text_at(const std::string& path) {
    auto data = dry.contents(path);
    return data ? std::string(data->begin(), data->end()) : "<none>";
  }
  MemFileSystem disk;
  FaultFileSystem faults;
  DryRunFileSystem dry;
};

TEST_F(Overlay, ARenamedTempFileReplacesTheDataFileForTheRunOnly) {
  auto temp = dry.open("/bbs/A.$$M", OpenMode::kCreateNew);
  ASSERT_TRUE(temp);
  temp->write("new", 3);
  temp->sync();
  temp->close();
  EXPECT_TRUE(temp->ok());
  EXPECT_TRUE(dry.sync_directory("/bbs"));
  EXPECT_EQ(dry.list_directory("/bbs"), (std::vector<std::string>{"A", "A.$$M", "B"}));
  ASSERT_TRUE(dry.rename("/bbs/A.$$M", "/bbs/A"));

  EXPECT_EQ(text_at("/bbs/A"), "new");
  EXPECT_FALSE(dry.exists("/bbs/A.$$M"));
  EXPECT_FALSE(dry.open("/bbs/A.$$M", OpenMode::kRead));
  EXPECT_EQ(dry.list_directory("/bbs"), (std::vector<std::string>{"A", "B"}));
  auto replaced = dry.replaced_contents("/bbs/A");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, bytes("alpha"));
  EXPECT_TRUE(dry.changed("/bbs/A"));
  EXPECT_FALSE(dry.changed("/bbs/B"));
}

TEST_F(Overlay, WritesInPlaceTruncatesAndRemovalsStayInTheOverlay) {
  auto a = dry.open("/bbs/A", OpenMode::kReadWrite);
  ASSERT_TRUE(a);
  a->seek(1);
  a->write("LPH", 3);
  a->truncate(4);
  EXPECT_EQ(text_at("/bbs/A"), "aLPH");
  auto append = dry.open("/bbs/A", OpenMode::kAppendNoLink);
  ASSERT_TRUE(append);
  append->write("!", 1);
  EXPECT_EQ(text_at("/bbs/A"), "aLPH!");
  EXPECT_TRUE(dry.set_permissions("/bbs/A", 0600));
  uint32_t mode = 0;
  EXPECT_TRUE(dry.get_permissions("/bbs/A", &mode));
  EXPECT_EQ(mode, 0600u);

  ASSERT_TRUE(dry.remove("/bbs/B"));
  EXPECT_FALSE(dry.exists("/bbs/B"));
  EXPECT_FALSE(dry.identity("/bbs/B"));
  EXPECT_FALSE(dry.remove("/bbs/B")) << "removed twice";
  EXPECT_FALSE(dry.open("/bbs/B", OpenMode::kReadWrite));
  // The name is free again for the run.
  EXPECT_TRUE(dry.open("/bbs/B", OpenMode::kCreateNew));
}

TEST_F(Overlay, ACopiedFileKeepsItsIdentityUntilWrittenAndNewFilesAreRefusedWhereTheDiskWould) {
  const auto on_disk = disk.identity("/bbs/A");
  auto a = dry.open("/bbs/A", OpenMode::kReadWrite);
  ASSERT_TRUE(a && on_disk);
  EXPECT_EQ(dry.identity("/bbs/A"), on_disk) << "opening for writing is no change";
  EXPECT_EQ(a->identity(), on_disk);
  a->write("A", 1);
  ASSERT_TRUE(dry.identity("/bbs/A"));
  EXPECT_TRUE(dry.identity("/bbs/A")->same_file(*on_disk));
  EXPECT_NE(dry.identity("/bbs/A"), on_disk) << "a write moves the modification time on";

  EXPECT_FALSE(dry.open("/bbs/B", OpenMode::kCreateNew)) << "the disk's file stands there";
  EXPECT_FALSE(dry.open("/missing/X", OpenMode::kCreateNew)) << "no such directory";
  EXPECT_FALSE(dry.rename("/bbs/none", "/bbs/A"));
}

TEST_F(Overlay, WhatTheDiskWouldRefuseIsRefusedWithItsReason) {
  disk.set_read_only_directory("/bbs", true);
  std::string error;
  EXPECT_FALSE(dry.open("/bbs/A.$$M", OpenMode::kCreateNew, &error));
  EXPECT_EQ(error, "read-only directory");
  error.clear();
  EXPECT_FALSE(dry.remove("/bbs/A", &error));
  EXPECT_EQ(error, "read-only directory");
  EXPECT_FALSE(dry.rename("/bbs/A", "/bbs/C"));
  EXPECT_TRUE(dry.exists("/bbs/A"));
  EXPECT_FALSE(dry.may_write("/bbs"));
  // Writing into a file the disk lets the run write needs no new entry.
  auto a = dry.open("/bbs/A", OpenMode::kReadWrite, &error);
  ASSERT_TRUE(a) << error;
  a->write("A", 1);
  EXPECT_EQ(text_at("/bbs/A"), "Alpha");
}

TEST_F(Overlay, LocksAreTakenOnTheDiskSoThatAnotherRunWaits) {
  auto mine = dry.open("/bbs/A", OpenMode::kRead);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->try_lock(), LockResult::kLocked);
  auto other_run = disk.open("/bbs/A", OpenMode::kRead);
  EXPECT_EQ(other_run->try_lock(), LockResult::kBusy);

  // A file the disk's other run holds: the copy in the overlay is busy too.
  auto held = disk.open("/bbs/B", OpenMode::kRead);
  ASSERT_EQ(held->try_lock(), LockResult::kLocked);
  auto copy = dry.open("/bbs/B", OpenMode::kReadWrite);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->try_lock(), LockResult::kBusy);
  held->close();
  EXPECT_EQ(copy->try_lock(), LockResult::kLocked);
}

// The archive is opened for appending with a link at its name refused: the
// dry run refuses exactly what the host refuses, on the real disk, where a
// directory reached through a link is no link at the name.
TEST(DryRunOnTheDisk, AppendingRefusesALinkAtTheNameOnlyAsTheHostDoes) {
  char dir[] = "/tmp/pelkaro-dry-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string root = dir;
  ASSERT_EQ(system(("mkdir " + root + "/real && ln -s real " + root + "/linked && printf old >" +
                    root + "/real/ARC && ln -s ARC " + root + "/real/L")
                       .c_str()),
            0);
  RealFileSystem disk;
  DryRunFileSystem dry(disk);
  for (const char* name : {"/linked/ARC", "/real/ARC", "/real/L"}) {
    SCOPED_TRACE(name);
    const std::string path = root + name;
    auto on_disk = disk.open(path, OpenMode::kAppendNoLink);
    auto in_dry_run = dry.open(path, OpenMode::kAppendNoLink);
    EXPECT_EQ(in_dry_run != nullptr, on_disk != nullptr);
    EXPECT_EQ(on_disk != nullptr, std::string(name) != "/real/L");
  }
  std::ifstream arc(root + "/real/ARC");
  std::string kept;
  arc >> kept;
  EXPECT_EQ(kept, "old");
  EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// One file reached by two names (through a linked directory): the run's
// changes made under one name are seen under the other, as on the disk.
TEST(DryRunOnTheDisk, ANameThroughALinkedDirectoryIsTheSameFile) {
  char dir[] = "/tmp/pelkaro-dry-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string root = dir;
  ASSERT_EQ(system(("mkdir " + root + "/real && ln -s real " + root + "/linked && printf old >" +
                    root + "/real/MSG")
                       .c_str()),
            0);
  RealFileSystem disk;
  DryRunFileSystem dry(disk);
  auto in_place = dry.open(root + "/linked/MSG", OpenMode::kReadWrite);
  ASSERT_TRUE(in_place);
  in_place->write("N", 1);
  EXPECT_EQ(dry.contents(root + "/real/MSG"), bytes("Nld"));
  EXPECT_EQ(dry.identity(root + "/real/MSG"), in_place->identity());

  auto temp = dry.open(root + "/real/MSG.$$M", OpenMode::kCreateNew);
  ASSERT_TRUE(temp);
  temp->write("new", 3);
  EXPECT_TRUE(dry.exists(root + "/linked/MSG.$$M"));
  ASSERT_TRUE(dry.rename(root + "/linked/MSG.$$M", root + "/real/MSG"));
  EXPECT_FALSE(dry.exists(root + "/real/MSG.$$M"));
  EXPECT_EQ(dry.contents(root + "/linked/MSG"), bytes("new"));
  EXPECT_EQ(dry.replaced_contents(root + "/linked/MSG"), bytes("Nld"));
  EXPECT_EQ(dry.real_path(root + "/linked/MSG"), disk.real_path(root + "/real/MSG"));
  EXPECT_EQ(dry.list_directory(root + "/linked"), std::vector<std::string>{"MSG"});

  std::ifstream msg(root + "/real/MSG");
  std::string kept;
  msg >> kept;
  EXPECT_EQ(kept, "old");
  EXPECT_FALSE(disk.exists(root + "/real/MSG.$$M"));
  EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
}

}  // namespace
}  // namespace pelkaro
