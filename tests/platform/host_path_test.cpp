#include "platform/host_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "platform/real_file_system.h"
#include "support/scratch_directory.h"
#include "testing/fault_file_system.h"
#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

TEST(HostPath, ResolvesEachPartIgnoringCase) {
  MemFileSystem fs;
  fs.add_file("/srv/bbs/tennism.def", {});
  fs.add_file("/srv/bbs/Other.Def", {});
  struct Case {
    const char* given;
    const char* existing;
    const char* created;
  };
  const Case cases[] = {
      {"/SRV/BBS/TENNISM.DEF", "/srv/bbs/tennism.def", "/srv/bbs/TENNISM.DEF"},
      {"\\SRV\\BBS\\OTHER.DEF", "/srv/bbs/Other.Def", "/srv/bbs/OTHER.DEF"},
      {"/SRV/BBS/TENNISM.$$M", "/srv/bbs/TENNISM.$$M", "/srv/bbs/TENNISM.$$M"},
      {"/SRV/NONE/X.DEF", "/srv/NONE/X.DEF", "/srv/NONE/X.DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(resolve_existing(fs, c.given), c.existing);
    EXPECT_EQ(resolve_new(fs, c.given), c.created);
  }
}

TEST(HostPath, AnExactMatchWinsAndOtherwiseTheFirstInByteOrder) {
  MemFileSystem fs;
  fs.add_file("/d/msgs", {});
  fs.add_file("/d/MSGS", {});
  fs.add_file("/d/Msgs", {});
  EXPECT_EQ(resolve_existing(fs, "/d/Msgs"), "/d/Msgs");
  EXPECT_EQ(resolve_existing(fs, "/d/mSGS"), "/d/MSGS");  // 'M' < 'm'
}

// look_up_existing fails on a directory that stands and cannot be listed,
// with that directory and the host's reason; a part below a missing part or
// below a file (whose listing fails too) is no failure, only not found, and a
// name that matches exactly lists nothing. resolve_existing keeps the
// unfound part as given, as for a name that matches nothing.
TEST(HostPath, ADirectoryThatCannotBeListedIsTheFailureWithItsReason) {
  MemFileSystem mem;
  mem.add_file("/srv/bbs/tennism.def", {});
  mem.add_file("/srv/bbs/TENNISU.DEF", {});
  mem.add_file("/srv/file", {});
  FaultFileSystem fs(mem);
  fs.fail_listings_of("/srv/bbs", "Input/output error");
  fs.fail_listings_of("/srv/file", "Not a directory");
  struct Case {
    const char* given;
    const char* found;
    Status status;
  };
  const Case cases[] = {
      {"/SRV/BBS/TENNISM.DEF", "/srv/bbs/TENNISM.DEF",
       Status::io_error("/srv/bbs", "Input/output error")},
      {"/srv/bbs/TENNISU.DEF", "/srv/bbs/TENNISU.DEF", Status()},
      {"/SRV/FILE/X.DEF", "/srv/file/X.DEF", Status()},
      {"/SRV/NONE/X.DEF", "/srv/NONE/X.DEF", Status()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string path = "stale";
    EXPECT_EQ(look_up_existing(fs, c.given, &path), c.status);
    EXPECT_EQ(path, c.found);
  }
  EXPECT_EQ(resolve_existing(fs, "/SRV/BBS/TENNISM.DEF"), "/srv/bbs/TENNISM.DEF");
}

TEST(HostPath, DirectoryOf) {
  EXPECT_EQ(directory_of("/srv/bbs/X"), "/srv/bbs");
  EXPECT_EQ(directory_of("/X"), "/");
  EXPECT_EQ(directory_of("X"), ".");
  EXPECT_EQ(directory_of("E:/PELKARO.$$M"), "E:");
}

TEST(HostPath, FindsALowerCaseFileOnTheRealDisk) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made());
  std::string base = scratch.path.string();
  std::ofstream(base + "/tennism.def") << "x";
  RealFileSystem fs;
  std::string upper = base + "/TENNISM.DEF";
  EXPECT_EQ(resolve_existing(fs, upper), base + "/tennism.def");
  std::string dos = base + "\\TeNnIsM.dEf";
  EXPECT_EQ(resolve_existing(fs, dos), base + "/tennism.def");
}

}  // namespace
}  // namespace pelkaro
