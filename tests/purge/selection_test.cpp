#include "purge/selection.h"

#include <gtest/gtest.h>

#include "sample_conference.h"
#include "support/phase_fixture.h"

namespace pelkaro {
namespace {

constexpr const char* kToday = "01-05-92";
constexpr const char* kOld = "10-01-91";  // 96 days before today

std::vector<int> numbers_in(const std::vector<uint8_t>& file) {
  std::vector<int> out;
  for (int16_t n : sample_message_numbers(file)) out.push_back(n);
  return out;
}

TEST(PurgeMessages, TenMessagesByAgeThenByCount) {
  MsgFileBuilder b(1);
  for (int i = 1; i <= 10; ++i) b.add_message(i, i == 2 || i == 5 || i == 9 ? kOld : kToday);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-km", "60", "-mm", "5", "-r"}), 0);
  // Off a terminal the console holds the lines that stay, none of the
  // progress: which messages went is told by the file alone.
  EXPECT_EQ(f.console(),
            ": Processing /BBS/TENNISM.DEF.\n"
            "  Found 00010 active msgs.\n"
            "  Msgs: 00005 deleted, 00005 active.\n"
            "! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers "
            "keep the old numbers.\n"
            "+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(numbers_in(f.msg_file()), (std::vector<int>{1, 2, 3, 4, 5}));
}

struct SelectCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<int> kept;  // old numbers of the messages that stay
};

class SelectMessages : public testing::TestWithParam<SelectCase> {};

// Messages 1-6 aged 0, 10, 60, 61, 0 and -1 days (the last dated tomorrow).
TEST_P(SelectMessages, KeepsExactlyTheseMessages) {
  MsgFileBuilder b(2);
  for (const char* date :
       {"01-05-92", "12-26-91", "11-06-91", "11-05-91", "01-05-92", "01-06-92"}) {
    b.add_message(b.next_record(), date);
  }
  // Message numbers are the record numbers: 4..9.
  PhaseFixture f(b);
  EXPECT_EQ(f.run(GetParam().args), 0);
  std::vector<int> kept;
  for (int n : GetParam().kept) kept.push_back(n + 3);
  EXPECT_EQ(numbers_in(f.msg_file()), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectMessages,
    testing::Values(
        SelectCase{"age_equal_to_the_limit_stays", {"-km", "60"}, {1, 2, 3, 5}},
        SelectCase{"dated_after_today_goes_even_by_default", {"-mm", "999"}, {1, 2, 3, 4, 5}},
        SelectCase{"max_age_1_keeps_today", {"-km", "1"}, {1, 5}},
        SelectCase{"max_msgs_1_keeps_the_last", {"-mm", "1"}, {5}},
        SelectCase{"count_removes_the_first_in_the_file", {"-mm", "2"}, {4, 5}},
        SelectCase{"count_steps_over_removed_by_age", {"-km", "10", "-mm", "2"}, {2, 5}},
        SelectCase{"max_msgs_above_the_count_removes_nothing_more",
                   {"-km", "60", "-mm", "4"},
                   {1, 2, 3, 5}}),
    [](const testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

TEST(PurgeMessages, NothingToDoLeavesTheFileUnwritten) {
  MsgFileBuilder b(3);
  for (int i = 1; i <= 42; ++i) b.add_message(i, kToday, 1 + i % 3);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-km", "100", "-q"}), 0);
  EXPECT_EQ(f.console(),
            ": Processing /BBS/TENNISM.DEF.\n"
            "  Found 00042 active msgs.\n"
            "  Msgs: 00000 deleted, 00042 active.\n"
            "+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.host.faults.calls(), 0);  // not one write, create or rename
}

TEST(PurgeMessages, RenumberAloneRewrites) {
  MsgFileBuilder b(3);
  b.add_message(120, kToday, 2);
  b.add_message(95, kToday);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-r"}), 0);
  EXPECT_EQ(numbers_in(f.msg_file()), (std::vector<int>{1, 2}));
  EXPECT_EQ(field_text(f.msg_file(), 5, 1, 4), "1   ");
  EXPECT_EQ(field_text(f.msg_file(), 1, 0, 8), "2       ");
}

TEST(PurgeMessages, AllKilledRewritesToAnEmptyMessageArea) {
  for (bool renumber : {true, false}) {
    SCOPED_TRACE(renumber);
    MsgFileBuilder b(2);
    b.add_message(7, kToday, 2, false);
    b.add_message(8, kToday, 1, false);
    PhaseFixture f(b);
    EXPECT_EQ(
        f.run(renumber ? std::vector<std::string>{"-r"} : std::vector<std::string>{"-km", "9"}), 0);
    auto file = f.msg_file();
    ASSERT_EQ(file.size(), 3u * 128u);
    EXPECT_EQ(field_text(file, 1, 0, 8), renumber ? "0       " : "8       ");
    EXPECT_EQ(field_text(file, 1, 74, 7), "4      ");
    EXPECT_EQ(field_text(file, 1, 81, 7), "3      ");
  }
}

TEST(PurgeMessages, AFileWithoutMessagesIsEmpty) {
  MsgFileBuilder b(2);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-r"}), 0);
  EXPECT_EQ(f.console(),
            ": Processing /BBS/TENNISM.DEF.\n  Found 00000 active msgs.\n"
            "  Msgfile is empty.\n+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(f.msg_file(), f.original);
}

TEST(PurgeMessages, FilesThatCannotBeWorkedOn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* alert;
  };
  const Case cases[] = {
      {"missing_file",
       {"-m", "/bbs/NONE.DEF", "-r"},
       3,
       "Error opening /bbs/NONE.DEF: no such file."},
      {"no_name", {"-r"}, 3, "No message file named (-m): the message phase does not run."},
      {"name_too_long", {"-m", "/bbs/" + std::string(260, 'N'), "-r"}, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    EXPECT_EQ(host.run(c.args), c.code);
    if (c.alert) {
      EXPECT_NE(host.console.output().find(std::string("! ") + c.alert + "\n"), std::string::npos)
          << host.console.output();
    } else {
      EXPECT_NE(host.console.output().find("is too long"), std::string::npos);
    }
    EXPECT_TRUE(host.mem.all_files().empty());
  }
}

TEST(PurgeMessages, MoreThan9999MessagesAreNotRenumbered) {
  MsgFileBuilder b(1);
  for (int i = 0; i < 10000; ++i) b.add_message(i % 9000 + 1, kToday);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-r", "-q", "-mm", "20000"}), 3);
  EXPECT_NE(
      f.console().find(
          "! 10000 msgs would stay: renumbering needs four digits; msg file left untouched.\n"),
      std::string::npos);
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.host.mem.all_files(), std::vector<std::string>{kMsgPath});
}

TEST(PurgeMessages, AFileNamedInLowerCaseOnDiskIsFound) {
  MsgFileBuilder b(1);
  b.add_message(5, kToday);
  TestHost host;
  host.mem.add_file("/srv/bbs/tennism.def", b.bytes());
  EXPECT_EQ(host.run({"-m", "/Srv/BBS/TennisM.Def", "-r"}), 0);
  EXPECT_EQ(numbers_in(host.mem.contents("/srv/bbs/tennism.def")), std::vector<int>{1});
  EXPECT_EQ(host.mem.all_files(), std::vector<std::string>{"/srv/bbs/tennism.def"});
}

}  // namespace
}  // namespace pelkaro
