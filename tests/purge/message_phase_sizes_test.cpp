// The message phase on files past the sizes where its tables grow and its
// limits hold: every entry of the index and of the record checked, and the
// file written compared with one built message by message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "program/failure_table.h"
#include "purge/message_phase.h"
#include "support/case_names.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"

namespace pelkaro {
namespace {

constexpr const char* kPath = "/bbs/TENNISM.DEF";
constexpr const char* kToday = "01-05-92";
constexpr const char* kOld = "10-01-91";  // 96 days before today

struct Posted {
  int number;
  int blocks;
  bool active;
  bool old;
  int record = 0;  // of its header block in the file
};

struct SizedPhase {
  explicit SizedPhase(std::vector<Posted>& posted) {
    MsgFileBuilder b(3);
    for (Posted& p : posted) {
      p.record = b.add_message(p.number, p.old ? kOld : kToday, p.blocks, p.active,
                               "text of " + std::to_string(p.number));
    }
    host.mem.add_directory("/bbs");
    host.mem.add_file(kPath, b.bytes());
    EXPECT_TRUE(index.allocate(host.alloc));
    host.report.refresh_time();
    s.msg_file_name = "/BBS/TENNISM.DEF";
    s.today = day_number(92, 1, 5);
    s.today_date = {1992, 1, 5};
    s.max_msg_age = 60;
    s.max_msgs = 32000;
    s.max_msgs_given = true;
    s.quiet = true;
    s.renumber = true;
  }
  // The phase, then its failures said by the program's table, as a run says them.
  MsgPhaseResult run() {
    MsgPhaseResult result = purge_messages(s, host.platform, host.report, index);
    shown_by_the_phase = host.console.output();
    for (const Failure& failure : result.failures)
      report_failure(failure, RunOptions{}, host.report);
    return result;
  }

  TestHost host;
  MsgIndex index;
  MsgPhaseSettings s;
  std::string shown_by_the_phase;  // the console before the failures are said
};

// The file the phase must write: the messages that stay, renumbered from 1,
// in their order, each with its own subject and text; highest_msg_number is
// the number after the run of the last active message, which is its old
// number when it goes.
std::vector<uint8_t> expected_file(const std::vector<Posted>& posted) {
  MsgFileBuilder b(3);
  int next = 1, highest = 0;
  for (const Posted& p : posted) {
    if (!p.active) continue;
    highest = p.old ? p.number : next;
    if (p.old) continue;
    const int at =
        b.add_message(next++, kToday, p.blocks, true, "text of " + std::to_string(p.number));
    b.patch_record(at, kSubjectAt, builder_subject(p.number));
  }
  b.set_header_field(0, 8, std::to_string(highest));
  return b.bytes();
}

// --- The index across its growth -----------------------------------------

struct GrowthCase {
  const char* name;
  int active;  // active messages, the first table holds 1024
};

class IndexGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(IndexGrowth, EveryEntryKeepsItsFieldsAndTheFileHoldsEveryMessage) {
  // Messages enough that exactly `active` of them are active (the killed
  // table passes its first 64 entries from 1024 active messages on).
  std::vector<Posted> posted;
  for (int i = 1, active = 0; active < GetParam().active; ++i) {
    posted.push_back({i, 1 + i % 4, i % 16 != 0, i % 10 == 0});
    if (posted.back().active) ++active;
  }
  SizedPhase f(posted);
  const MsgPhaseResult result = f.run();
  ASSERT_EQ(result.outcome, MsgPhaseResult::Outcome::kStaged);

  ASSERT_EQ(f.index.count(), size_t(GetParam().active));
  size_t a = 0, k = 0, kept = 0;
  for (const Posted& p : posted) {
    SCOPED_TRACE(p.number);
    const MsgIndexEntry& e = p.active ? f.index[a++] : f.index.killed()[k++];
    EXPECT_EQ(e.number, p.number);
    EXPECT_EQ(e.file_offset, (p.record - 1) * 128);
    EXPECT_EQ(e.blocks, p.blocks);
    EXPECT_EQ(e.fate, !p.active ? MsgFate::kKilled : p.old ? MsgFate::kTooOld : MsgFate::kStays);
    if (e.fate != MsgFate::kStays) continue;
    ++kept;
    EXPECT_EQ(e.new_number, static_cast<int16_t>(kept));
    ASSERT_LT(kept - 1, result.record.kept.size());
    EXPECT_EQ(result.record.kept[kept - 1].number, p.number);
    EXPECT_EQ(result.record.kept[kept - 1].new_number, static_cast<int16_t>(kept));
  }
  EXPECT_EQ(f.index.killed().count(), k);
  EXPECT_EQ(result.record.kept.size(), kept);
  EXPECT_EQ(result.record.removed.size(), posted.size() - kept);
  EXPECT_EQ(first_difference(f.host.mem.contents(result.staged->path()), expected_file(posted)),
            "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, IndexGrowth,
                         testing::Values(GrowthCase{"one_below_the_first_table", 1023},
                                         GrowthCase{"the_first_table_full", 1024},
                                         GrowthCase{"one_past_the_first_table", 1025},
                                         GrowthCase{"twice_the_first_table", 2048},
                                         GrowthCase{"one_past_twice", 2049},
                                         GrowthCase{"four_times_and_one", 4097}),
                         RowName());

// --- The renumbering limit, both sides ------------------------------------

struct LimitCase {
  const char* name;
  int found;  // messages in the file
  int old;    // of them too old, the first ones
  bool renumbered;
};

class RenumberingLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(RenumberingLimit, NineThousandNineHundredNinetyNineStayingAreRenumbered) {
  const LimitCase& c = GetParam();
  std::vector<Posted> posted;
  for (int i = 1; i <= c.found; ++i) posted.push_back({i % 9000 + 1, 1, true, i <= c.old});
  SizedPhase f(posted);
  const std::vector<uint8_t> original = f.host.mem.contents(kPath);
  const MsgPhaseResult result = f.run();
  if (!c.renumbered) {
    EXPECT_EQ(result.outcome, MsgPhaseResult::Outcome::kStoppedShort);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].step, FailedStep::kRenumberNeedsFourDigits);
    EXPECT_EQ(result.failures[0].status.file(), "/BBS/TENNISM.DEF");
    EXPECT_EQ(f.shown_by_the_phase.find("\r!"), std::string::npos) << "said by the phase itself";
    EXPECT_NE(f.host.console.output().find(
                  "! " + std::to_string(c.found - c.old) +
                  " msgs would stay: renumbering needs four digits; msg file left untouched.\n"),
              std::string::npos);
    EXPECT_TRUE(f.host.mem.contents(kPath) == original);
    EXPECT_EQ(f.host.mem.all_files(), std::vector<std::string>{kPath});
    return;
  }
  ASSERT_EQ(result.outcome, MsgPhaseResult::Outcome::kStaged);
  ASSERT_EQ(result.record.kept.size(), size_t(c.found - c.old));
  EXPECT_EQ(result.record.kept.back().new_number, c.found - c.old);
  const std::vector<uint8_t> staged = f.host.mem.contents(result.staged->path());
  EXPECT_EQ(first_difference(staged, expected_file(posted)), "");
  // The last message's number field holds the highest four-digit number.
  EXPECT_EQ(field_text(staged, 4 + c.found - c.old, kMsgNumberAt, 4), "9999");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RenumberingLimit,
    testing::Values(LimitCase{"9999_found_renumbered", 9999, 0, true},
                    LimitCase{"10000_found_refused", 10000, 0, false},
                    LimitCase{"10001_found_9999_staying_renumbered", 10001, 2, true},
                    LimitCase{"10002_found_10000_staying_refused", 10002, 2, false}),
    RowName());

}  // namespace
}  // namespace pelkaro
