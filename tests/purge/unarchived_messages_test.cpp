// An archive that cannot be opened or written is reported and the message
// file stays as it was: no removed message goes unsaved. What was written to
// the archive is cut back off it, and the run ends with exit code 3.
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "support/phase_fixture.h"

namespace pelkaro {
namespace {

constexpr const char* kArchivePath = "/bbs/TENNISM.004";  // 5 January: day 4 of the year

// Messages 1 to 4; 2 and 3 are old and go with -km 60.
MsgFileBuilder conference() {
  MsgFileBuilder b(2);
  for (int n = 1; n <= 4; ++n) b.add_message(n, n == 2 || n == 3 ? "10-01-91" : "01-05-92", 2);
  return b;
}

enum class Trouble { kDirectoryAtArchiveName, kTitleWriteFails };

struct Case {
  const char* name;
  std::vector<std::string> args;
  Trouble trouble;
  const char* report;  // the archive's own Alert line
};

const Case kCases[] = {
    {"open_fails_through_temporary_file",
     {"-km", "60", "-r", "-s"},
     Trouble::kDirectoryAtArchiveName,
     "! Error opening /bbs/TENNISM.004: is a directory.\n"},
    {"open_fails_in_place",
     {"-km", "60", "-r", "-s", "-pip"},
     Trouble::kDirectoryAtArchiveName,
     "! Error opening /bbs/TENNISM.004: is a directory.\n"},
    {"write_fails_through_temporary_file",
     {"-km", "60", "-r", "-s"},
     Trouble::kTitleWriteFails,
     "! Error writing /bbs/TENNISM.004: injected fault.\n"},
    {"write_fails_in_place",
     {"-km", "60", "-r", "-s", "-pip"},
     Trouble::kTitleWriteFails,
     "! Error writing /bbs/TENNISM.004: injected fault.\n"},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class UnarchivedMessages : public testing::TestWithParam<Case> {};

TEST_P(UnarchivedMessages, KeepTheMessageFileAsItWasAndEndTheRunWithCode3) {
  const Case& c = GetParam();
  PhaseFixture f(conference());
  if (c.trouble == Trouble::kDirectoryAtArchiveName) {
    f.host.mem.add_directory(kArchivePath);
  } else {
    // The first changing call after the archive's creation is its title.
    f.host.faults.arm(FaultFileSystem::Fault::kFailOnce, c.args.back() == "-pip" ? 2 : 4);
  }
  EXPECT_EQ(f.run(c.args), 3);
  const std::string console = f.console();
  EXPECT_NE(console.find(std::string(c.report) +
                         "! /BBS/TENNISM.DEF left as it was: the removed msgs could not be "
                         "archived.\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("Msgs: "), std::string::npos) << "nothing was purged";
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.host.mem.all_files(), std::vector<std::string>{kMsgPath}) << "archive cut back";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnarchivedMessages, testing::ValuesIn(kCases), RowName());

}  // namespace
}  // namespace pelkaro
