// The promises every FileSystem keeps, checked on the real disk and on the
// in-memory tree alike, so that tests run on the one stand for the other.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/real_file_system.h"
#include "storage/dry_run_file_system.h"
#include "support/case_names.h"
#include "support/scratch_directory.h"
#include "testing/forwarding_file_system.h"
#include "testing/mem_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

// A dry run's file system over the real disk, owning the disk below it.
// The overlay as a file system that keeps every byte of the files it makes;
// a run's overlay keeps only their first record and hash (its own tests).
struct DryRunOverDisk : DryRunFileSystem {
  DryRunOverDisk() : DryRunFileSystem(disk_below, true) {}
  RealFileSystem disk_below;
};

struct Host {
  const char* name;
  // The file system, and in *root the directory the case works in: the
  // scratch directory on a real disk.
  std::function<std::unique_ptr<FileSystem>(const std::string& scratch, std::string* root)> make;
};

class FileSystemContract : public testing::TestWithParam<Host> {
 protected:
  void SetUp() override { fs_ = GetParam().make(scratch_.path.string(), &root_); }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  std::vector<uint8_t> read_all(const std::string& name) {
    auto file = opened(*fs_, path(name), OpenMode::kRead);
    std::vector<uint8_t> data;
    if (!file) return data;
    uint8_t chunk[1000];
    for (size_t got; (got = file->read(chunk, sizeof chunk)) > 0;)
      data.insert(data.end(), chunk, chunk + got);
    return data;
  }
  // The names listed in `dir` under the root; the reason alone when it
  // cannot be listed.
  std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    const Status listed = fs_->list_directory(dir.empty() ? root_ : path(dir), &names);
    if (!listed.ok()) return {"cannot list: " + listed.reason()};
    return names;
  }
  void make(const std::string& name, OpenMode mode) {
    std::unique_ptr<File> file;
    ASSERT_TRUE(fs_->open(path(name), mode, &file).ok()) << name;
    file->close();
  }
  const ScratchDirectory scratch_;
  std::unique_ptr<FileSystem> fs_;
  std::string root_;
};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

TEST_P(FileSystemContract, SequentialAndSeekingWritesReadBackExactly) {
  const auto data = pattern(300000);  // larger than any buffer the host keeps
  auto out = opened(*fs_, path("F"), OpenMode::kCreateNew);
  ASSERT_TRUE(out);
  for (size_t at = 0; at < data.size(); at += 128)
    out->write(&data[at], std::min<size_t>(128, data.size() - at));
  EXPECT_EQ(out->tell(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(out->size(), static_cast<int64_t>(data.size()));
  const uint8_t patch[4] = {'a', 'b', 'c', 'd'};
  out->seek(70000);
  out->write(patch, 4);
  out->seek(0);
  uint8_t first[4];
  EXPECT_EQ(out->read(first, 4), 4u);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 4),
            std::vector<uint8_t>(data.begin(), data.begin() + 4));
  out->sync();
  out->close();
  EXPECT_TRUE(out->ok()) << out->status().reason();
  auto expected = data;
  std::copy(patch, patch + 4, expected.begin() + 70000);
  EXPECT_EQ(read_all("F"), expected);
}

TEST_P(FileSystemContract, ReadsFollowSeeksBackwardsAndForwardsAndStopAtTheEnd) {
  const auto data = pattern(200000);
  auto out = opened(*fs_, path("F"), OpenMode::kCreateNew);
  out->write(data.data(), data.size());
  out->close();
  auto in = opened(*fs_, path("F"), OpenMode::kRead);
  ASSERT_TRUE(in);
  for (int64_t at : {int64_t(150000), int64_t(128), int64_t(65530), int64_t(199990), int64_t(0)}) {
    in->seek(at);
    uint8_t got[20] = {};
    size_t n = in->read(got, sizeof got);
    size_t want = std::min<size_t>(20, data.size() - static_cast<size_t>(at));
    ASSERT_EQ(n, want) << at;
    EXPECT_TRUE(std::equal(got, got + n, data.begin() + at)) << at;
    EXPECT_EQ(in->tell(), at + static_cast<int64_t>(n));
  }
  EXPECT_TRUE(in->ok());
}

TEST_P(FileSystemContract, LargeReadsMixWithSmallOnesAndStopAtTheEnd) {
  // Reads larger than any buffer the host keeps, after and before small
  // ones that the host may serve from its buffer.
  const auto data = pattern(200000);
  auto out = opened(*fs_, path("F"), OpenMode::kCreateNew);
  out->write(data.data(), data.size());
  out->close();
  auto in = opened(*fs_, path("F"), OpenMode::kRead);
  ASSERT_TRUE(in);
  struct Step {
    int64_t seek;  // -1: read on from where the last read ended
    size_t wanted;
    size_t got;
  };
  const Step steps[] = {
      {0, 200000, 200000}, {10, 20, 20},       {-1, 150000, 150000},   {50, 20, 20},
      {-1, 70000, 70000},  {-1, 20, 20},       {199000, 100000, 1000}, {-1, 100000, 0},
      {120, 65536, 65536}, {-1, 65535, 65535},
  };
  std::vector<uint8_t> got(200000);
  int64_t at = 0;
  for (const Step& step : steps) {
    if (step.seek >= 0) in->seek(at = step.seek);
    SCOPED_TRACE(std::to_string(at) + " + " + std::to_string(step.wanted));
    ASSERT_EQ(in->read(got.data(), step.wanted), step.got);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(step.got), data.begin() + at));
    at += static_cast<int64_t>(step.got);
    EXPECT_EQ(in->tell(), at);
  }
  EXPECT_TRUE(in->ok()) << in->status().reason();
}

TEST_P(FileSystemContract, ASecondHandleSeesWritesBehindTheFirstOnesReadingPosition) {
  // Packing in place: one handle reads ahead, another writes behind it.
  const auto data = pattern(256 * 1024);
  auto out = opened(*fs_, path("F"), OpenMode::kCreateNew);
  out->write(data.data(), data.size());
  out->close();
  auto reader = opened(*fs_, path("F"), OpenMode::kRead);
  auto writer = opened(*fs_, path("F"), OpenMode::kReadWrite);
  std::vector<uint8_t> expected = data;
  uint8_t block[1024];
  for (size_t at = 0; at < data.size(); at += sizeof block) {
    reader->seek(static_cast<int64_t>(at));
    ASSERT_EQ(reader->read(block, sizeof block), sizeof block);
    ASSERT_TRUE(std::equal(block, block + sizeof block, expected.begin() + long(at))) << at;
    // Write the block, changed, half a block further back.
    for (uint8_t& b : block) b ^= 0x5A;
    size_t back = at >= 512 ? at - 512 : 0;
    writer->seek(static_cast<int64_t>(back));
    writer->write(block, sizeof block);
    std::copy(block, block + sizeof block, expected.begin() + long(back));
  }
  writer->close();
  reader->close();
  EXPECT_EQ(read_all("F"), expected);
}

TEST_P(FileSystemContract, BytesNeverWrittenReadAsZerosAndCutBytesDoNotComeBack) {
  const auto data = pattern(1000);
  auto out = opened(*fs_, path("F"), OpenMode::kCreateNew);
  ASSERT_TRUE(out);
  out->write(data.data(), data.size());
  out->seek(300000);  // past the end: a hole of zeros before it
  out->write("end", 3);
  EXPECT_EQ(out->size(), 300003);
  std::vector<uint8_t> expected(300003, 0);
  std::copy(data.begin(), data.end(), expected.begin());
  std::copy_n("end", 3, expected.begin() + 300000);
  EXPECT_EQ(read_all("F"), expected);

  out->truncate(500);  // shorter, then longer again: no old byte returns
  out->truncate(2000);
  out->seek(1990);
  out->write("0123456789abcdefghij", 20);
  out->close();
  EXPECT_TRUE(out->ok()) << out->status().reason();
  expected.assign(2010, 0);
  std::copy_n(data.begin(), 500, expected.begin());
  std::copy_n("0123456789abcdefghij", 20, expected.begin() + 1990);
  EXPECT_EQ(read_all("F"), expected);
}

TEST_P(FileSystemContract, AFileOpenedAgainForWritingIsChangedOnlyWhereWritten) {
  const auto data = pattern(300000);
  auto out = opened(*fs_, path("F"), OpenMode::kCreateNew);
  out->write(data.data(), data.size());
  out->close();
  auto again = opened(*fs_, path("F"), OpenMode::kReadWrite);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 300000);
  const std::vector<uint8_t> header(128, 'H'), across(300, 'A');
  again->write(header.data(), header.size());
  again->seek(262000);
  again->write(across.data(), across.size());
  again->seek(299990);
  again->write(across.data(), 20);  // across the end
  again->close();
  EXPECT_TRUE(again->ok()) << again->status().reason();
  auto expected = data;
  std::copy(header.begin(), header.end(), expected.begin());
  std::copy(across.begin(), across.end(), expected.begin() + 262000);
  expected.resize(299990);
  expected.insert(expected.end(), 20, 'A');
  EXPECT_EQ(read_all("F"), expected);
}

TEST_P(FileSystemContract, AppendAddsToTheEnd) {
  for (const char* piece : {"one\r\n", "two\r\n"}) {
    auto log = opened(*fs_, path("LOG"), OpenMode::kAppend);
    ASSERT_TRUE(log);
    log->write(piece, 5);
    log->close();
  }
  auto all = read_all("LOG");
  EXPECT_EQ(std::string(all.begin(), all.end()), "one\r\ntwo\r\n");
}

TEST_P(FileSystemContract, CreateNewRefusesAnythingAtThePathAndOpeningADirectoryFails) {
  auto first = opened(*fs_, path("F"), OpenMode::kCreateNew);
  ASSERT_TRUE(first);
  first->close();
  EXPECT_FALSE(opened(*fs_, path("F"), OpenMode::kCreateNew));
  EXPECT_FALSE(opened(*fs_, root_.empty() ? "/" : root_, OpenMode::kRead));
  EXPECT_FALSE(opened(*fs_, path("missing"), OpenMode::kRead));
}

// The kind of a failure is what a caller acts on: nothing at the name
// (kNotFound) is not a host that refused (kIoError), and the reason is
// never empty, for the sysop's line.
TEST_P(FileSystemContract, FailuresComeWithTheirKindAndAReason) {
  struct Case {
    const char* what;
    std::function<Status()> call;
    Status::Kind kind;
  };
  make("F", OpenMode::kCreateNew);
  std::unique_ptr<File> file;
  const std::vector<Case> cases = {
      {"open a missing file", [&] { return fs_->open(path("missing"), OpenMode::kRead, &file); },
       Status::Kind::kNotFound},
      {"open a missing file for writing",
       [&] { return fs_->open(path("missing"), OpenMode::kReadWrite, &file); },
       Status::Kind::kNotFound},
      {"open to create over a file",
       [&] { return fs_->open(path("F"), OpenMode::kCreateNew, &file); }, Status::Kind::kIoError},
      {"remove a missing file", [&] { return fs_->remove(path("missing")); },
       Status::Kind::kNotFound},
      {"rename a missing file", [&] { return fs_->rename(path("missing"), path("G")); },
       Status::Kind::kNotFound},
      {"list a missing directory",
       [&] {
         std::vector<std::string> names;
         return fs_->list_directory(path("missing"), &names);
       },
       Status::Kind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file = std::make_unique<ForwardingFile>(nullptr);  // a failed open leaves no file
    const Status s = c.call();
    EXPECT_EQ(kind_name(s.kind()), std::string(kind_name(c.kind))) << s.text();
    EXPECT_FALSE(s.reason().empty());
    if (std::string(c.what).find("open") != std::string::npos) {
      EXPECT_EQ(file, nullptr);
    }
  }
  EXPECT_FALSE(fs_->exists(path("G")));
}

// A lock another handle holds is kInUse, and is no failure of the file: the
// handle stays ok and takes the lock once the other lets go.
TEST_P(FileSystemContract, ALockHeldElsewhereIsInUseAndNoFailureOfTheFile) {
  make("F", OpenMode::kCreateNew);
  auto holder = opened(*fs_, path("F"), OpenMode::kRead);
  auto waiter = opened(*fs_, path("F"), OpenMode::kRead);
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(holder->try_lock().ok());
  EXPECT_EQ(waiter->try_lock().kind(), Status::Kind::kInUse);
  EXPECT_TRUE(waiter->status().ok()) << waiter->status().text();
  holder->close();
  EXPECT_TRUE(waiter->try_lock().ok());
}

// What each host says, word for word: the sysop's lines put these reasons
// behind the file's name.
TEST(FileSystemReasons, EachHostGivesItsOwnWordsWithTheKind) {
  MemFileSystem mem;
  mem.add_directory("/bbs");
  mem.add_file("/bbs/F", {1});
  mem.add_symlink("/bbs/L", "/bbs/F");
  std::unique_ptr<File> file;
  EXPECT_EQ(mem.open("/bbs/MISSING", OpenMode::kRead, &file),
            Status::not_found("/bbs/MISSING", "no such file"));
  EXPECT_EQ(mem.open("/bbs/L", OpenMode::kAppendNoLink, &file),
            Status::refused("/bbs/L", "is a link"));
  EXPECT_EQ(mem.open("/bbs/F", OpenMode::kCreateNew, &file),
            Status::io_error("/bbs/F", "file exists"));

  const ScratchDirectory scratch;
  const std::string dir = scratch.path.string();
  RealFileSystem real;
  ASSERT_EQ(symlink((dir + "/F").c_str(), (dir + "/L").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/P").c_str(), 0600), 0);
  ASSERT_TRUE(real.open(dir + "/F", OpenMode::kCreateNew, &file).ok());
  file.reset();
  EXPECT_EQ(real.open(dir + "/MISSING", OpenMode::kRead, &file),
            Status::not_found(dir + "/MISSING", strerror(ENOENT)));
  EXPECT_EQ(real.open(dir + "/L", OpenMode::kAppendNoLink, &file),
            Status::refused(dir + "/L", strerror(ELOOP)));
  EXPECT_EQ(real.open(dir + "/P", OpenMode::kRead, &file),
            Status::refused(dir + "/P", "not a regular file"));
  EXPECT_EQ(real.open(dir + "/F", OpenMode::kCreateNew, &file),
            Status::io_error(dir + "/F", strerror(EEXIST)));
  EXPECT_EQ(real.remove(dir + "/MISSING"), Status::not_found(dir + "/MISSING", strerror(ENOENT)));
}

TEST_P(FileSystemContract, MayWriteAnswersForFilesAndDirectoriesWithoutMakingAnything) {
  auto made = opened(*fs_, path("F"), OpenMode::kCreateNew);
  ASSERT_TRUE(made);
  made->close();
  EXPECT_TRUE(fs_->may_write(root_).ok());
  EXPECT_TRUE(fs_->may_write(path("F")).ok());
  const Status missing = fs_->may_write(path("missing"));
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.reason().empty());
  EXPECT_FALSE(fs_->exists(path("missing")));
}

// A listing shows every change made through the file system at once, in
// a directory listed before the change (which a host may keep) as well as
// in one listed for the first time after it; sorted by byte.
TEST_P(FileSystemContract, AListingShowsEveryChangeMadeThroughItAtOnce) {
  if (auto* mem = dynamic_cast<MemFileSystem*>(fs_.get())) {
    mem->add_directory(path("sub"));
  } else {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  }
  EXPECT_EQ(listing(""), std::vector<std::string>{"sub"});
  EXPECT_EQ(listing("sub"), std::vector<std::string>{});

  make("b", OpenMode::kCreateNew);
  make("A", OpenMode::kAppendNoLink);
  make("T", OpenMode::kAppend);
  EXPECT_FALSE(opened(*fs_, path("b"), OpenMode::kCreateNew));
  EXPECT_EQ(listing(""), (std::vector<std::string>{"A", "T", "b", "sub"}));

  ASSERT_TRUE(fs_->rename(path("b"), path("C")).ok());
  ASSERT_TRUE(fs_->rename(path("A"), path("sub/A")).ok());
  EXPECT_EQ(listing(""), (std::vector<std::string>{"C", "T", "sub"}));
  EXPECT_EQ(listing("sub"), std::vector<std::string>{"A"});

  ASSERT_TRUE(fs_->rename(path("C"), path("T")).ok());  // over a file that stands
  ASSERT_TRUE(fs_->remove(path("sub/A")).ok());
  EXPECT_FALSE(fs_->remove(path("sub/A")).ok());
  EXPECT_EQ(listing(""), (std::vector<std::string>{"T", "sub"}));
  EXPECT_EQ(listing("sub"), std::vector<std::string>{});
}

TEST_P(FileSystemContract, ListingAMissingDirectoryOrAFileFailsWithAReason) {
  make("F", OpenMode::kCreateNew);
  for (const char* name : {"missing", "F"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> names;
    const Status listed = fs_->list_directory(path(name), &names);
    EXPECT_FALSE(listed.ok());
    EXPECT_FALSE(listed.reason().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FileSystemContract,
    testing::Values(
        Host{"real_disk",
             [](const std::string& scratch, std::string* root) -> std::unique_ptr<FileSystem> {
               *root = scratch.empty() ? "/nonexistent" : scratch;
               return std::make_unique<RealFileSystem>();
             }},
        Host{"dry_run_over_real_disk",
             [](const std::string& scratch, std::string* root) -> std::unique_ptr<FileSystem> {
               *root = scratch.empty() ? "/nonexistent" : scratch;
               return std::make_unique<DryRunOverDisk>();
             }},
        Host{"in_memory",
             [](const std::string&, std::string* root) -> std::unique_ptr<FileSystem> {
               *root = "/t";
               auto fs = std::make_unique<MemFileSystem>();
               fs->add_directory("/t");
               return fs;
             }}),
    RowName());

}  // namespace
}  // namespace pelkaro
