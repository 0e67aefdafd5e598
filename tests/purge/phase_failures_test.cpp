// The message phase returns what went wrong, step by step and in order, and
// says none of it itself: no Alert line before the run sequence hands the
// failures to the table. Each case fails one step and checks the failures'
// steps, kinds and files, that the message file is as it was, and that the
// table's words of them are the lines a run shows.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "base/exit_codes.h"
#include "program/failure_table.h"
#include "purge/message_phase.h"
#include "support/case_names.h"
#include "support/msg_file_builder.h"
#include "support/phase_fixture.h"
#include "support/test_host.h"

namespace pelkaro {
namespace {

constexpr const char* kPath = "/bbs/TENNISM.DEF";
constexpr const char* kName = "/BBS/TENNISM.DEF";

struct Expected {
  FailedStep step;
  Status::Kind kind;
  const char* file;
  std::string detail;
};

struct FailureCase {
  const char* name;
  // Sets the conference and the settings up for the failure.
  void (*arrange)(TestHost& host, MsgFileBuilder& b, MsgPhaseSettings& s);
  MsgPhaseResult::Outcome outcome;
  std::vector<Expected> failures;
  std::string alerts;  // the table's words of them, in order
  int exit_code;       // of the first
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

// Three messages of 10-01-91 (too old at -km 60), one of today.
void old_messages(MsgFileBuilder& b) {
  for (int n = 1; n <= 3; ++n) b.add_message(n, "10-01-91", 2, true, "old text");
  b.add_message(4, "01-05-92");
}

std::vector<FailureCase> cases() {
  using S = FailedStep;
  using K = Status::Kind;
  using O = MsgPhaseResult::Outcome;
  return {
      {"no_such_file",
       [](TestHost& h, MsgFileBuilder&, MsgPhaseSettings& s) {
         s.msg_file_name = "/BBS/NOPE.DEF";
         h.mem.add_directory("/bbs");
       },
       O::kNotStarted,
       {{S::kMsgOpen, K::kIoError, "/BBS/NOPE.DEF", ""}},
       "\r! Error opening /BBS/NOPE.DEF: no such file.\n",
       kExitDataFailure},
      {"archive_write_fails",
       [](TestHost& h, MsgFileBuilder& b, MsgPhaseSettings& s) {
         old_messages(b);
         s.save_old = true;
         // Changing calls: 1 the temporary file's creation, 2 the archive's,
         // 3 its title, 4 the first message.
         h.faults.arm(FaultFileSystem::Fault::kFailOnce, 4);
       },
       O::kStoppedShort,
       {{S::kArchiveWrite, K::kIoError, "/BBS/TENNISM.004", ""},
        {S::kMsgRemovedNotArchived, K::kIoError, kName, ""}},
       "\r! Error writing /BBS/TENNISM.004: injected fault.\n"
       "\r! /BBS/TENNISM.DEF left as it was: the removed msgs could not be archived.\n",
       kExitDataFailure},
      {"clock_in_1970",
       [](TestHost&, MsgFileBuilder& b, MsgPhaseSettings& s) {
         old_messages(b);
         s.today_date = {1970, 1, 6};
         s.today = day_number(70, 1, 6);
       },
       O::kStoppedShort,
       {{S::kClockYearImplausible, K::kRefused, kName, "01-06-1970"}},
       "\r! The clock looks wrong: today is 01-06-1970, outside the years 1980 to 2079, and 4 "
       "of 4 msgs are dated after it; /BBS/TENNISM.DEF left as it was (set the clock, then run "
       "again).\n",
       kExitDataFailure},
      {"two_behind_the_end",
       [](TestHost&, MsgFileBuilder& b, MsgPhaseSettings&) {
         b.add_message(1, "01-05-92");
         b.add_message(2, "01-05-92");
         b.add_message(3, "01-05-92");
         b.set_header_field(74, 7, "6");  // next_free_record: behind message 1
       },
       O::kStoppedShort,
       {{S::kMsgsBehindEnd, K::kDamaged, kName, "2"}},
       "\r! /BBS/TENNISM.DEF: 2 msgs stand behind the HEADER's next free record 6: left as it "
       "was; repair with -FIX option to take them in.\n",
       kExitDataFailure},
      {"inconsistent_header",
       [](TestHost&, MsgFileBuilder& b, MsgPhaseSettings&) {
         b.add_message(1, "01-05-92");
         b.set_header_field(126, 2, "5");  // node_count 5, first_msg_record 5
       },
       O::kStoppedShort,
       {{S::kMsgInconsistentHeader, K::kDamaged, kName,
         "HEADER field first_msg_record 5 is not node_count 5 + 2"}},
       "\r! Inconsistent header info, repair with -FIX option\n"
       "\r! /BBS/TENNISM.DEF record 1: HEADER field first_msg_record 5 is not node_count 5 + 2. "
       "-fix asks for the node count and the security level, then renumbers.\n",
       kExitInconsistentHeader},
  };
}

class MessagePhaseFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(MessagePhaseFailures, AreReturnedInOrderAndSaidOnlyByTheTable) {
  const FailureCase& c = GetParam();
  TestHost host;
  host.console.set_output_is_terminal(true);
  MsgFileBuilder b(3);
  MsgPhaseSettings s;
  s.msg_file_name = kName;
  s.today = day_number(92, 1, 5);
  s.today_date = {1992, 1, 5};
  s.max_msg_age = 60;
  s.max_msgs_given = true;
  s.quiet = true;
  c.arrange(host, b, s);
  if (!host.mem.has_file(kPath) && s.msg_file_name == kName) {
    host.mem.add_directory("/bbs");
    host.mem.add_file(kPath, b.bytes());
  }
  const std::vector<uint8_t> before = host.mem.contents(kPath);
  MsgIndex index;
  ASSERT_TRUE(index.allocate(host.alloc));
  host.report.refresh_time();

  MsgPhaseResult result = purge_messages(s, host.platform, host.report, index);

  EXPECT_EQ(result.outcome, c.outcome);
  ASSERT_EQ(result.failures.size(), c.failures.size());
  for (size_t i = 0; i < c.failures.size(); ++i) {
    SCOPED_TRACE("failure " + std::to_string(i));
    EXPECT_EQ(result.failures[i].step, c.failures[i].step);
    EXPECT_EQ(result.failures[i].status.kind(), c.failures[i].kind);
    EXPECT_EQ(result.failures[i].status.file(), c.failures[i].file);
    EXPECT_EQ(result.failures[i].detail, c.failures[i].detail);
  }
  const std::string shown = host.console.output();
  EXPECT_EQ(shown.find("\r!"), std::string::npos) << "the phase said a failure itself: " << shown;
  EXPECT_TRUE(host.mem.contents(kPath) == before) << "the message file is as it was";
  EXPECT_FALSE(host.mem.has_file("/bbs/TENNISM.$$M")) << "no temporary file is left";

  host.console.clear_output();
  for (const Failure& f : result.failures) report_failure(f, RunOptions{}, host.report);
  EXPECT_EQ(host.console.output(), c.alerts);
  EXPECT_EQ(exit_code_of(result.failures.front()), c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Steps, MessagePhaseFailures, testing::ValuesIn(cases()), RowName());

// In a whole run the failures are said where the phase stopped: before the
// ages at a glance that a terminal shows after the phase, and the run ends
// with the failure's exit code.
TEST(MessagePhaseFailuresInARun, AreSaidBeforeTheAgesAtAGlance) {
  MsgFileBuilder b(3);
  b.add_message(1, "01-05-92");
  b.add_message(2, "01-05-92");
  b.add_message(3, "01-05-92");
  b.set_header_field(74, 7, "6");  // next_free_record: behind message 1
  PhaseFixture f(b);
  f.host.console.set_output_is_terminal(true);

  EXPECT_EQ(f.run({"-km", "60"}), kExitDataFailure);

  const std::string console = f.console();
  const size_t alert = console.find(
      "! /BBS/TENNISM.DEF: 2 msgs stand behind the HEADER's next free record 6: left as it was; "
      "repair with -FIX option to take them in.\n");
  const size_t ages = console.find("  Msg ages, a line a month");
  ASSERT_NE(alert, std::string::npos) << console;
  ASSERT_NE(ages, std::string::npos) << console;
  EXPECT_LT(alert, ages) << console;
  EXPECT_EQ(f.msg_file(), f.original);
}

}  // namespace
}  // namespace pelkaro
