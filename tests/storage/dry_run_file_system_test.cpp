// The dry run's file system: the run sees its own changes, the disk below
// sees none of them.
#include "storage/dry_run_file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/real_file_system.h"
#include "support/reference_hash.h"
#include "support/scratch_directory.h"
#include "testing/fault_file_system.h"
#include "testing/mem_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

using namespace std::string_literals;

std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The names `fs` lists in `dir`; the reason alone when it cannot list it.
std::vector<std::string> listing(FileSystem& fs, const std::string& dir) {
  std::vector<std::string> names;
  const Status listed = fs.list_directory(dir, &names);
  if (!listed.ok()) return {"cannot list: " + listed.reason()};
  return names;
}

// Every byte of `file`, read from its start in pieces of `piece` bytes, so
// that the reads cross every boundary between the bytes written and the rest.
std::string read_in_pieces(File& file, size_t piece) {
  std::string all;
  file.seek(0);
  std::vector<char> buf(piece);
  for (size_t got; (got = file.read(buf.data(), piece)) > 0;) all.append(buf.data(), got);
  return all;
}

// Bytes that differ from place to place, so that a byte read from the wrong
// offset shows.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return data;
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
  auto temp = opened(dry, "/bbs/A.$$M", OpenMode::kCreateNew);
  ASSERT_TRUE(temp);
  temp->write("new", 3);
  temp->sync();
  temp->close();
  EXPECT_TRUE(temp->ok());
  EXPECT_TRUE(dry.sync_directory("/bbs").ok());
  EXPECT_EQ(listing(dry, "/bbs"), (std::vector<std::string>{"A", "A.$$M", "B"}));
  ASSERT_TRUE(dry.rename("/bbs/A.$$M", "/bbs/A").ok());

  EXPECT_EQ(text_at("/bbs/A"), "new");
  EXPECT_FALSE(dry.exists("/bbs/A.$$M"));
  EXPECT_FALSE(opened(dry, "/bbs/A.$$M", OpenMode::kRead));
  EXPECT_EQ(listing(dry, "/bbs"), (std::vector<std::string>{"A", "B"}));
  auto replaced = dry.replaced_contents("/bbs/A");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, bytes("alpha"));
  EXPECT_TRUE(dry.changed("/bbs/A"));
  EXPECT_FALSE(dry.changed("/bbs/B"));
}

TEST_F(Overlay, WritesInPlaceTruncatesAndRemovalsStayInTheOverlay) {
  auto a = opened(dry, "/bbs/A", OpenMode::kReadWrite);
  ASSERT_TRUE(a);
  a->seek(1);
  a->write("LPH", 3);
  a->truncate(4);
  EXPECT_EQ(text_at("/bbs/A"), "aLPH");
  auto append = opened(dry, "/bbs/A", OpenMode::kAppendNoLink);
  ASSERT_TRUE(append);
  append->write("!", 1);
  EXPECT_EQ(text_at("/bbs/A"), "aLPH!");
  EXPECT_TRUE(dry.set_permissions("/bbs/A", 0600).ok());
  uint32_t mode = 0;
  EXPECT_TRUE(dry.get_permissions("/bbs/A", &mode));
  EXPECT_EQ(mode, 0600u);

  ASSERT_TRUE(dry.remove("/bbs/B").ok());
  EXPECT_FALSE(dry.exists("/bbs/B"));
  EXPECT_FALSE(dry.identity("/bbs/B"));
  EXPECT_FALSE(dry.remove("/bbs/B").ok()) << "removed twice";
  EXPECT_FALSE(opened(dry, "/bbs/B", OpenMode::kReadWrite));
  // The name is free again for the run.
  EXPECT_TRUE(opened(dry, "/bbs/B", OpenMode::kCreateNew));
}

TEST_F(Overlay, ACopiedFileKeepsItsIdentityUntilWrittenAndNewFilesAreRefusedWhereTheDiskWould) {
  const auto on_disk = disk.identity("/bbs/A");
  auto a = opened(dry, "/bbs/A", OpenMode::kReadWrite);
  ASSERT_TRUE(a && on_disk);
  EXPECT_EQ(dry.identity("/bbs/A"), on_disk) << "opening for writing is no change";
  EXPECT_EQ(a->identity(), on_disk);
  a->write("A", 1);
  ASSERT_TRUE(dry.identity("/bbs/A"));
  EXPECT_TRUE(dry.identity("/bbs/A")->same_file(*on_disk));
  EXPECT_NE(dry.identity("/bbs/A"), on_disk) << "a write moves the modification time on";

  EXPECT_FALSE(opened(dry, "/bbs/B", OpenMode::kCreateNew)) << "the disk's file stands there";
  EXPECT_FALSE(opened(dry, "/missing/X", OpenMode::kCreateNew)) << "no such directory";
  EXPECT_FALSE(dry.rename("/bbs/none", "/bbs/A").ok());
}

TEST_F(Overlay, WhatTheDiskWouldRefuseIsRefusedWithItsReason) {
  disk.set_read_only_directory("/bbs", true);
  std::unique_ptr<File> made;
  EXPECT_EQ(dry.open("/bbs/A.$$M", OpenMode::kCreateNew, &made).reason(), "read-only directory");
  EXPECT_FALSE(made);
  EXPECT_EQ(dry.remove("/bbs/A").reason(), "read-only directory");
  EXPECT_FALSE(dry.rename("/bbs/A", "/bbs/C").ok());
  EXPECT_TRUE(dry.exists("/bbs/A"));
  EXPECT_FALSE(dry.may_write("/bbs").ok());
  // Writing into a file the disk lets the run write needs no new entry.
  std::unique_ptr<File> a;
  const Status opened_a = dry.open("/bbs/A", OpenMode::kReadWrite, &a);
  ASSERT_TRUE(opened_a.ok()) << opened_a.text();
  a->write("A", 1);
  EXPECT_EQ(text_at("/bbs/A"), "Alpha");
}

TEST_F(Overlay, LocksAreTakenOnTheDiskSoThatAnotherRunWaits) {
  auto mine = opened(dry, "/bbs/A", OpenMode::kRead);
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->try_lock().ok());
  auto other_run = opened(disk, "/bbs/A", OpenMode::kRead);
  EXPECT_EQ(other_run->try_lock().kind(), Status::Kind::kInUse);

  // A file the disk's other run holds: the copy in the overlay is busy too.
  auto held = opened(disk, "/bbs/B", OpenMode::kRead);
  ASSERT_TRUE(held->try_lock().ok());
  auto copy = opened(dry, "/bbs/B", OpenMode::kReadWrite);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->try_lock().kind(), Status::Kind::kInUse);
  held->close();
  EXPECT_TRUE(copy->try_lock().ok());
}

// One change through a handle opened for writing: `text` written at `at`,
// or, with no text, the file truncated to `at` bytes.
struct Edit {
  int64_t at;
  std::string text;
};

struct EditCase {
  const char* name;
  std::vector<Edit> edits;
  std::string expected;  // the file "alpha" afterwards
};

TEST_F(Overlay, WritesAndTruncatesOverAnUnchangedFileReadBackAsOnTheDisk) {
  const EditCase cases[] = {
      {"a patch inside", {{1, "LPH"}}, "aLPHa"},
      {"a write across the end", {{3, "HABET"}}, "alpHABET"},
      {"a write past the end leaves zeros", {{8, "XY"}}, "alpha\0\0\0XY"s},
      {"cut bytes do not come back", {{2, ""}, {4, "Z"}}, "al\0\0Z"s},
      {"a truncate that lengthens", {{8, ""}}, "alpha\0\0\0"s},
      {"a truncate inside a write", {{3, "WXYZ"}, {5, ""}}, "alpWX"},
      {"writes over and between earlier ones",
       {{0, "1"}, {4, "4"}, {2, "2"}, {1, "ABCD"}, {3, "xyz"}},
       "1ABxyz"},
      {"a write over a hole and an earlier write", {{7, "H"}, {4, "1234"}}, "alph1234"},
      {"cut to nothing, then written", {{0, ""}, {1, "b"}}, "\0b"s},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    DryRunFileSystem fresh(faults);
    auto a = opened(fresh, "/bbs/A", OpenMode::kReadWrite);
    ASSERT_TRUE(a);
    for (const Edit& e : c.edits) {
      if (e.text.empty()) {
        a->truncate(e.at);
      } else {
        a->seek(e.at);
        a->write(e.text.data(), e.text.size());
      }
    }
    EXPECT_TRUE(a->ok()) << a->status().reason();
    EXPECT_EQ(a->size(), static_cast<int64_t>(c.expected.size()));
    auto whole = fresh.contents("/bbs/A");
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::string(whole->begin(), whole->end()), c.expected);
    auto reader = opened(fresh, "/bbs/A", OpenMode::kRead);
    ASSERT_TRUE(reader);
    for (size_t piece : {1, 2, 3, 100}) EXPECT_EQ(read_in_pieces(*reader, piece), c.expected);
    EXPECT_EQ(fresh.identity("/bbs/A")->size, static_cast<int64_t>(c.expected.size()));
  }
}

TEST_F(Overlay, APatchedFileKeepsItsPatchesThroughARenameAndIsKeptWhenReplaced) {
  auto a = opened(dry, "/bbs/A", OpenMode::kReadWrite);
  ASSERT_TRUE(a);
  a->seek(2);
  a->write("X", 1);
  ASSERT_TRUE(dry.rename("/bbs/A", "/bbs/C").ok());
  EXPECT_FALSE(dry.exists("/bbs/A"));
  EXPECT_EQ(text_at("/bbs/C"), "alXha");
  a->write("Y", 1);  // the open handle writes on into the renamed file
  EXPECT_EQ(text_at("/bbs/C"), "alXYa");
  ASSERT_TRUE(dry.rename("/bbs/B", "/bbs/C").ok());
  EXPECT_EQ(text_at("/bbs/C"), "bravo");
  EXPECT_EQ(dry.replaced_contents("/bbs/C"), bytes("alXYa"));
}

TEST_F(Overlay, WhatWasFoundStaysAsFoundWhileTheRunWritesOverIt) {
  // What an earlier run left: B, patched, put in A's place.
  auto b = opened(dry, "/bbs/B", OpenMode::kReadWrite);
  ASSERT_TRUE(b);
  b->seek(2);
  b->write("A", 1);
  ASSERT_TRUE(dry.rename("/bbs/B", "/bbs/A").ok());
  EXPECT_EQ(dry.replaced_contents("/bbs/A"), bytes("alpha"));
  dry.take_as_found();
  EXPECT_EQ(dry.replaced_contents("/bbs/A"), bytes("brAvo"));
  b->seek(1);
  b->write("R", 1);
  auto a = opened(dry, "/bbs/A", OpenMode::kReadWrite);
  ASSERT_TRUE(a);
  a->seek(4);
  a->write("!!", 2);
  EXPECT_EQ(text_at("/bbs/A"), "bRAv!!");
  EXPECT_EQ(dry.replaced_contents("/bbs/A"), bytes("brAvo"));
}

// The length and content hash as a placement record keeps them, the hash
// built apart from the product's (support/reference_hash.h).
std::pair<int64_t, uint64_t> reference_length_and_hash(const std::vector<uint8_t>& file) {
  return {static_cast<int64_t>(file.size()), reference_hash(file)};
}

// A staged file the run writes front to back, its HEADER last: the overlay
// holds its first record and nothing else, and knows its hash; the bytes it
// did not keep fail to read rather than read wrong.
TEST_F(Overlay, AFileTheRunMakesFrontToBackKeepsItsFirstRecordAndItsHashOnly) {
  const size_t records = 5000;
  std::vector<uint8_t> expected = pattern(records * 128);
  auto staged = opened(dry, "/bbs/N.$$M", OpenMode::kCreateNew);
  ASSERT_TRUE(staged);
  for (size_t r = 0; r < records; ++r) staged->write(&expected[r * 128], 128);
  const std::vector<uint8_t> header(128, 'H');
  staged->seek(0);
  staged->write(header.data(), header.size());
  std::copy(header.begin(), header.end(), expected.begin());
  EXPECT_EQ(dry.held_bytes(), 128u);
  EXPECT_EQ(staged->size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(dry.content_hash("/bbs/N.$$M"), reference_length_and_hash(expected));

  std::vector<uint8_t> first(128);
  staged->seek(0);
  EXPECT_EQ(staged->read(first.data(), first.size()), 128u);
  EXPECT_EQ(first, header);
  EXPECT_TRUE(staged->ok());
  staged->seek(1000);
  EXPECT_EQ(staged->read(first.data(), first.size()), 0u);
  EXPECT_FALSE(staged->ok()) << "bytes not kept must not read as something";
}

// A file the run prefills with blank records and then writes record by
// record at their places (the user pass without room for the whole file):
// it reads back exactly, and its hash is taken by reading it through.
TEST_F(Overlay, AMadeFileOfBlankRecordsWrittenAtItsSlotsReadsBackExactly) {
  const size_t records = 3000;
  std::vector<uint8_t> blank(128, ' ');
  blank[0] = 0;
  std::vector<uint8_t> expected;
  auto staged = opened(dry, "/bbs/N.$$U", OpenMode::kCreateNew);
  ASSERT_TRUE(staged);
  for (size_t r = 0; r < records; ++r) {
    staged->write(blank.data(), blank.size());
    expected.insert(expected.end(), blank.begin(), blank.end());
  }
  for (size_t slot : {0u, 1u, 777u, 2999u}) {
    const std::vector<uint8_t> user = pattern(128, static_cast<uint8_t>(slot));
    staged->seek(static_cast<int64_t>(slot * 128));
    staged->write(user.data(), user.size());
    std::copy(user.begin(), user.end(), expected.begin() + static_cast<int64_t>(slot * 128));
  }
  EXPECT_LE(dry.held_bytes(), 4u * 128);
  EXPECT_EQ(read_in_pieces(*staged, 1000), std::string(expected.begin(), expected.end()));
  EXPECT_TRUE(staged->ok());
  EXPECT_EQ(dry.content_hash("/bbs/N.$$U"), reference_length_and_hash(expected));
}

// The copy of a staged file from a work directory beside its target: the
// copy is made from what the overlay keeps, with the same content.
TEST_F(Overlay, AMadeFileIsCopiedFromWhatTheOverlayKeeps) {
  std::vector<uint8_t> expected = pattern(70000);
  auto staged = opened(dry, "/bbs/W.$$M", OpenMode::kCreateNew);
  ASSERT_TRUE(staged);
  staged->write(expected.data(), expected.size());
  ASSERT_TRUE(dry.made_by_run("/bbs/W.$$M"));
  EXPECT_FALSE(dry.made_by_run("/bbs/A"));
  const Status copied = dry.copy_made_file("/bbs/W.$$M", "/bbs/N.$$M");
  ASSERT_TRUE(copied.ok()) << copied.text();
  EXPECT_EQ(dry.content_hash("/bbs/N.$$M"), reference_length_and_hash(expected));
  EXPECT_NE(dry.identity("/bbs/N.$$M")->inode, dry.identity("/bbs/W.$$M")->inode);
  // The copy is a file of its own: a HEADER written into it leaves the
  // staged file as it was.
  auto copy = opened(dry, "/bbs/N.$$M", OpenMode::kReadWrite);
  copy->write("HEAD", 4);
  EXPECT_EQ(dry.content_hash("/bbs/W.$$M"), reference_length_and_hash(expected));
  EXPECT_FALSE(disk.exists("/bbs/N.$$M"));
}

// The overlay that keeps the bytes of the files it makes: held as written,
// in runs of bytes, without unused room.
TEST(DryRunHolds, AKeepingOverlayHoldsAMadeFileAsItsOwnBytesAndNoMore) {
  MemFileSystem disk;
  disk.add_directory("/bbs");
  DryRunFileSystem dry(disk, true);
  const size_t records = 5000;  // 640000 bytes: more than one run of written bytes
  const std::vector<uint8_t> data = pattern(records * 128);
  auto staged = opened(dry, "/bbs/N.$$M", OpenMode::kCreateNew);
  ASSERT_TRUE(staged);
  for (size_t r = 0; r < records; ++r) staged->write(&data[r * 128], 128);
  // A change across the place where one run of bytes ends and the next begins.
  std::vector<uint8_t> expected = data;
  const std::vector<uint8_t> patch(100, 'P');
  staged->seek(262100);
  staged->write(patch.data(), patch.size());
  std::copy(patch.begin(), patch.end(), expected.begin() + 262100);
  EXPECT_EQ(dry.contents("/bbs/N.$$M"), expected);
  EXPECT_GE(dry.held_bytes(), data.size());
  EXPECT_LE(dry.held_bytes(), data.size() + data.size() / 4) << "unused room kept";
}

// A HEADER update of a large file: the overlay holds the record written,
// not the file; bytes behind a write past the end are held as a length.
TEST(DryRunHolds, APatchOfALargeFileAndAHoleAfterItOnlyWhatWasWritten) {
  MemFileSystem disk;
  disk.add_directory("/bbs");
  const std::vector<uint8_t> on_disk = pattern(1 << 20, 3);
  disk.add_file("/bbs/M", on_disk);
  DryRunFileSystem dry(disk);
  auto m = opened(dry, "/bbs/M", OpenMode::kReadWrite);
  ASSERT_TRUE(m);
  const std::vector<uint8_t> header(128, 'H');
  m->write(header.data(), header.size());
  EXPECT_EQ(dry.held_bytes(), 128u);
  m->seek(4 << 20);
  m->write("tail", 4);
  m->truncate(8 << 20);
  EXPECT_EQ(dry.held_bytes(), 132u);
  EXPECT_EQ(m->size(), 8 << 20);

  std::vector<uint8_t> expected(8 << 20, 0);
  std::copy(on_disk.begin(), on_disk.end(), expected.begin());
  std::copy(header.begin(), header.end(), expected.begin());
  std::copy_n("tail", 4, expected.begin() + (4 << 20));
  ASSERT_TRUE(dry.rename("/bbs/M", "/bbs/M2").ok());
  EXPECT_EQ(dry.contents("/bbs/M2"), expected);
  EXPECT_FALSE(dry.exists("/bbs/M"));
  EXPECT_EQ(disk.contents("/bbs/M"), on_disk);
  EXPECT_FALSE(disk.exists("/bbs/M2"));
}

// The board writes to a data file while a dry run holds it open for
// writing: the bytes the run did not write are read as they stand now, the
// run's own writes stay over them, the length stays the run's, and the
// identity moves on so that the run's check that the file is unchanged fails
// as it would on the disk. Bytes the file lost below fail to be read.
TEST(DryRunOverAChangingDisk, UnwrittenBytesAreReadAsTheyStandAndTheIdentityMovesOn) {
  MemFileSystem disk;
  disk.add_directory("/bbs");
  disk.add_file("/bbs/M", bytes("0123456789"));
  DryRunFileSystem dry(disk);
  auto mine = opened(dry, "/bbs/M", OpenMode::kReadWrite);
  ASSERT_TRUE(mine);
  mine->seek(2);
  mine->write("ab", 2);
  const auto seen = dry.identity("/bbs/M");
  ASSERT_TRUE(seen);
  EXPECT_EQ(mine->identity(), seen);

  auto board = opened(disk, "/bbs/M", OpenMode::kReadWrite);
  board->write("XYZW", 4);
  EXPECT_EQ(dry.contents("/bbs/M"), bytes("XYab456789"));
  EXPECT_NE(dry.identity("/bbs/M"), seen);
  EXPECT_NE(mine->identity(), seen);
  EXPECT_TRUE(dry.identity("/bbs/M")->same_file(*seen));

  board->seek(10);
  board->write("++", 2);
  EXPECT_EQ(dry.contents("/bbs/M"), bytes("XYab456789"));

  board->truncate(6);
  board->close();
  char got[10];
  mine->seek(0);
  EXPECT_EQ(mine->read(got, sizeof got), 6u);
  EXPECT_EQ(std::string(got, 6), "XYab45");
  EXPECT_FALSE(mine->ok());
  EXPECT_EQ(mine->status().reason(), "the file shrank while it was read");
  EXPECT_EQ(disk.contents("/bbs/M"), bytes("XYZW45"));
}

// The archive is opened for appending with a link at its name refused: the
// dry run refuses exactly what the host refuses, on the real disk, where a
// directory reached through a link is no link at the name.
TEST(DryRunOnTheDisk, AppendingRefusesALinkAtTheNameOnlyAsTheHostDoes) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made());
  const std::string root = scratch.path.string();
  ASSERT_EQ(system(("mkdir " + root + "/real && ln -s real " + root + "/linked && printf old >" +
                    root + "/real/ARC && ln -s ARC " + root + "/real/L")
                       .c_str()),
            0);
  RealFileSystem disk;
  DryRunFileSystem dry(disk);
  for (const char* name : {"/linked/ARC", "/real/ARC", "/real/L"}) {
    SCOPED_TRACE(name);
    const std::string path = root + name;
    auto on_disk = opened(disk, path, OpenMode::kAppendNoLink);
    auto in_dry_run = opened(dry, path, OpenMode::kAppendNoLink);
    EXPECT_EQ(in_dry_run != nullptr, on_disk != nullptr);
    EXPECT_EQ(on_disk != nullptr, std::string(name) != "/real/L");
  }
  std::ifstream arc(root + "/real/ARC");
  std::string kept;
  arc >> kept;
  EXPECT_EQ(kept, "old");
}

// One file reached by two names (through a linked directory): the run's
// changes made under one name are seen under the other, as on the disk.
TEST(DryRunOnTheDisk, ANameThroughALinkedDirectoryIsTheSameFile) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made());
  const std::string root = scratch.path.string();
  ASSERT_EQ(system(("mkdir " + root + "/real && ln -s real " + root + "/linked && printf old >" +
                    root + "/real/MSG")
                       .c_str()),
            0);
  RealFileSystem disk;
  DryRunFileSystem dry(disk);
  auto in_place = opened(dry, root + "/linked/MSG", OpenMode::kReadWrite);
  ASSERT_TRUE(in_place);
  in_place->write("N", 1);
  EXPECT_EQ(dry.contents(root + "/real/MSG"), bytes("Nld"));
  EXPECT_EQ(dry.identity(root + "/real/MSG"), in_place->identity());

  auto temp = opened(dry, root + "/real/MSG.$$M", OpenMode::kCreateNew);
  ASSERT_TRUE(temp);
  temp->write("new", 3);
  EXPECT_TRUE(dry.exists(root + "/linked/MSG.$$M"));
  ASSERT_TRUE(dry.rename(root + "/linked/MSG.$$M", root + "/real/MSG").ok());
  EXPECT_FALSE(dry.exists(root + "/real/MSG.$$M"));
  EXPECT_EQ(dry.contents(root + "/linked/MSG"), bytes("new"));
  EXPECT_EQ(dry.replaced_contents(root + "/linked/MSG"), bytes("Nld"));
  EXPECT_EQ(dry.real_path(root + "/linked/MSG"), disk.real_path(root + "/real/MSG"));
  EXPECT_EQ(listing(dry, root + "/linked"), std::vector<std::string>{"MSG"});

  std::ifstream msg(root + "/real/MSG");
  std::string kept;
  msg >> kept;
  EXPECT_EQ(kept, "old");
  EXPECT_FALSE(disk.exists(root + "/real/MSG.$$M"));
}

// A file of the real disk patched, cut and written past its end: the
// unwritten bytes come from the disk through the handle, which stays as it was.
TEST(DryRunOnTheDisk, AFileOfTheDiskPatchedCutAndLengthenedReadsBackAsOnTheDisk) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made());
  const std::string path = scratch / "MSG";
  const std::vector<uint8_t> on_disk = pattern(300000, 11);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(on_disk.data()), on_disk.size());
  }
  RealFileSystem disk;
  DryRunFileSystem dry(disk);
  auto msg = opened(dry, path, OpenMode::kReadWrite);
  ASSERT_TRUE(msg);
  std::vector<uint8_t> expected = on_disk;
  const std::vector<uint8_t> header(128, 'H'), across(200, 'A');
  msg->write(header.data(), header.size());
  msg->seek(262044);
  msg->write(across.data(), across.size());
  msg->truncate(290000);
  msg->seek(400000);
  msg->write("end", 3);
  std::copy(header.begin(), header.end(), expected.begin());
  std::copy(across.begin(), across.end(), expected.begin() + 262044);
  expected.resize(290000);
  expected.resize(400000, 0);
  expected.insert(expected.end(), {'e', 'n', 'd'});
  EXPECT_EQ(dry.contents(path), expected);
  EXPECT_EQ(dry.held_bytes(), 331u);
  EXPECT_TRUE(msg->ok()) << msg->status().reason();

  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, on_disk);
}

}  // namespace
}  // namespace pelkaro
