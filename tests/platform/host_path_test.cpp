#include "platform/host_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "platform/real_file_system.h"
#include "support/scratch_directory.h"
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
