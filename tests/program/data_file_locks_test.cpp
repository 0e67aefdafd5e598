// A data file whose lock cannot be taken at all (a file system without locks)
// refuses the run, the dry run and the check at once: no run goes on without
// its locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgfile/records.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"

namespace pelkaro {
namespace {

constexpr const char* kMsg = "/bbs/TENNISM.DEF";
constexpr const char* kUsers = "/bbs/TENNISU.DEF";

struct LockCase {
  const char* name;
  const char* refused;  // the file whose lock fails
  std::vector<std::string> args;
  const char* alert = "";
};

const char kMsgAlert[] =
    "! /BBS/TENNISM.DEF cannot be locked (No locks available): left as it was.\n";
const char kUsersAlert[] =
    "! /BBS/TENNISU.DEF cannot be locked (No locks available): left as it was.\n";

const LockCase kLockCases[] = {
    {"run_message_file", kMsg, {"-km", "60", "-r", "-ku", "90"}, kMsgAlert},
    {"run_users_file", kUsers, {"-km", "60", "-r", "-ku", "90"}, kUsersAlert},
    {"users_file_without_ku", kUsers, {"-mm", "1"}, kUsersAlert},
    {"dry_run", kMsg, {"-n", "-km", "60", "-r", "-ku", "90"}, kMsgAlert},
    {"check_message_file", kMsg, {"-check"}, kMsgAlert},
    {"check_users_file", kUsers, {"-check"}, kUsersAlert},
};

struct Board {
  Board() {
    MsgFileBuilder msgs(3);
    msgs.add_message(4, "01-02-91");  // old enough for -km 60
    msgs.add_message(7, "01-03-92");
    msgs.add_message(9, "01-04-92");
    msgs.set_header_field(kUserCountField.offset, kUserCountField.length, "2");
    host.mem.add_file(kMsg, msgs.bytes());
    host.mem.add_file(kUsers, placed_users_file({user_record("JANE", 5, "01-02-92", 7),
                                                 user_record("OLD", 5, "01-02-90", 4)},
                                                10));
    msgs_before = host.mem.contents(kMsg);
    users_before = host.mem.contents(kUsers);
  }
  int run(const LockCase& c) {
    std::vector<std::string> line = {"-q", "-m", kMsg, "-u", kUsers};
    line.insert(line.end(), c.args.begin(), c.args.end());
    return host.run(line);
  }
  TestHost host;
  std::vector<uint8_t> msgs_before, users_before;
};

TEST(DataFileLocks, ALockThatFailsOutrightRefusesAtOnceAndTouchesNothing) {
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(c.name);
    Board unlocked;  // the same line with working locks does its work
    EXPECT_EQ(unlocked.run(c), 0) << unlocked.host.console.output();

    Board f;
    f.host.faults.fail_locks_of(c.refused);
    EXPECT_EQ(f.run(c), 3);
    EXPECT_EQ(f.host.console.alerts(), c.alert);
    EXPECT_EQ(f.host.clock.waited_ms(), 0) << "a failed lock is not waited for";
    const std::string out = f.host.output_after_banner();
    EXPECT_EQ(out.find("Msgs:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Check"), std::string::npos) << out;
    EXPECT_EQ(f.host.mem.contents(kMsg), f.msgs_before);
    EXPECT_EQ(f.host.mem.contents(kUsers), f.users_before);
    EXPECT_EQ(f.host.mem.all_files(), (std::vector<std::string>{kMsg, kUsers}));
  }
}

// A file that cannot be opened is no lock failure: the phase that reads it
// says so, as before.
TEST(DataFileLocks, AMissingUsersFileIsLeftToThePhaseThatNeedsIt) {
  Board f;
  EXPECT_TRUE(f.host.mem.remove(kUsers).ok());
  f.host.faults.fail_locks_of(kUsers);
  EXPECT_EQ(f.run({"missing", kUsers, {"-km", "60", "-ku", "90"}}), 3);
  const std::string alerts = f.host.console.alerts();
  EXPECT_EQ(alerts.find("cannot be locked"), std::string::npos) << alerts;
  EXPECT_NE(alerts.find(kUsers), std::string::npos) << alerts;
  EXPECT_NE(f.host.output_after_banner().find("Msgs:"), std::string::npos)
      << "the message phase ran";
}

}  // namespace
}  // namespace pelkaro
