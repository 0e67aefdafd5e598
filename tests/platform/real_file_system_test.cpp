// The host's file system keeps each directory's listing for the run: what
// the contract promises for every host (the run's own changes show at once)
// holds here however the directory is named and wherever a change lands.
#include "platform/real_file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelkaro {
namespace {

class RealListings : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/pelkaro-listing-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    const Status listed = fs_.list_directory(dir, &names);
    if (!listed.ok()) return {"cannot list: " + listed.reason()};
    return names;
  }
  void make(const std::string& at, OpenMode mode) {
    std::unique_ptr<File> file;
    ASSERT_TRUE(fs_.open(at, mode, &file).ok()) << at;
    file->close();
  }

  RealFileSystem fs_;
  std::string root_;
};

// A name another process makes after the listing does not show: the
// listing is kept. The run's own changes show, made through any name of
// the directory (a link to it, a detour through a subdirectory).
TEST_F(RealListings, AListingIsKeptAndFollowsTheRunsOwnChangesUnderEveryNameOfTheDirectory) {
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(root_.c_str(), path("alias").c_str()), 0);
  EXPECT_EQ(listing(root_), (std::vector<std::string>{"alias", "sub"}));

  std::ofstream(path("other")) << "made by another process";
  EXPECT_EQ(listing(root_), (std::vector<std::string>{"alias", "sub"}));

  make(path("alias/M.$$M"), OpenMode::kCreateNew);
  make(path("sub/../N"), OpenMode::kAppendNoLink);
  EXPECT_EQ(listing(path("alias")), (std::vector<std::string>{"M.$$M", "N", "alias", "sub"}));
  ASSERT_TRUE(fs_.rename(path("sub/../M.$$M"), path("alias/m.def")).ok());
  ASSERT_TRUE(fs_.remove(path("alias/N")).ok());
  EXPECT_EQ(listing(root_ + "/sub/.."), (std::vector<std::string>{"alias", "m.def", "sub"}));
}

// An append or a log that follows a link makes its file where the link
// leads: the listing of that directory shows it, and the link's own too.
TEST_F(RealListings, AFileMadeWhereALinkLeadsShowsInThatDirectorysListing) {
  for (OpenMode mode : {OpenMode::kAppend, OpenMode::kLog}) {
    SCOPED_TRACE(mode == OpenMode::kAppend ? "append" : "log");
    std::filesystem::remove_all(path("a"));
    std::filesystem::remove_all(path("b"));
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../b/NEW", path("a/L").c_str()), 0);
    RealFileSystem fs;
    std::vector<std::string> names;
    ASSERT_TRUE(fs.list_directory(path("b"), &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{});

    std::unique_ptr<File> log;
    ASSERT_TRUE(fs.open(path("a/L"), mode, &log).ok());
    log->close();
    ASSERT_TRUE(fs.list_directory(path("b"), &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"NEW"});
    ASSERT_TRUE(fs.list_directory(path("a"), &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"L"});
  }
}

// A rename from one name of a file to another name of the same file does
// nothing: both names stay.
TEST_F(RealListings, ARenameBetweenTwoNamesOfOneFileKeepsBoth) {
  make(path("A"), OpenMode::kCreateNew);
  ASSERT_EQ(link(path("A").c_str(), path("B").c_str()), 0);
  EXPECT_EQ(listing(root_), (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(fs_.rename(path("A"), path("B")).ok());
  EXPECT_EQ(listing(root_), (std::vector<std::string>{"A", "B"}));
}

// A listing that fails is not kept: once the directory stands, it lists.
TEST_F(RealListings, AFailedListingIsTriedAgain) {
  EXPECT_EQ(listing(path("later")),
            std::vector<std::string>{"cannot list: No such file or directory"});
  ASSERT_EQ(mkdir(path("later").c_str(), 0755), 0);
  make(path("later/F"), OpenMode::kCreateNew);
  EXPECT_EQ(listing(path("later")), std::vector<std::string>{"F"});
}

}  // namespace
}  // namespace pelkaro
