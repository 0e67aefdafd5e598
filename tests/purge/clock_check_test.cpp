// The message phase and a clock that looks wrong: a year the files' dates
// cannot hold, or most messages dated after today. Then nothing is removed,
// archived or rewritten and no user pass follows; otherwise the removals
// nobody asked for by name (dated after today, the default count) are told
// on '!' lines.
#include <gtest/gtest.h>

#include "sample_conference.h"
#include "support/case_names.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"

namespace pelkaro {
namespace {

// Every test builds its conference in memory with a fixed clock, runs the program with
// command-line arguments, then checks the exit code, the '!' lines and mostly the files left
// behind. The clock tests compare whole files against the bytes put in; the removal tests check
// the wording of the alert. The alerts name the two files in upper case, so the expected texts say
// /BBS/ where these paths say /bbs/.
constexpr const char* kMsg = "/bbs/TENNISM.DEF";
constexpr const char* kUsers = "/bbs/TENNISU.DEF";

// A conference whose clock stands at the given date: messages 1, 2, ...
// dated as given, and three users last on 01-01-91.
struct Conference {
  // Messages are numbered from 1 in the order of the dates. The bytes of both files are kept in
  // msgs and users as well as given to the host, so that untouched() can compare against them
  // after a run.
  Conference(FixedClock clock, const std::vector<std::string>& dates) : host(clock) {
    MsgFileBuilder b(1);
    int number = 0;
    for (const std::string& date : dates) b.add_message(++number, date);
    msgs = b.bytes();
    users =
        placed_users_file({user_record("ANNA", 10, "01-01-91"), user_record("BERT", 10, "01-01-91"),
                           user_record("CORA", 10, "01-01-91")},
                          8);
    host.mem.add_file(kMsg, msgs);
    host.mem.add_file(kUsers, users);
  }
  // Puts both file names in front of the options under test. Naming a file does not start its
  // phase: with only -ku added, the message file is named but the user pass runs alone.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-m", kMsg, "-u", kUsers});
    return host.run(args);
  }
  // The list of files is compared too, so an archive or a temporary file left behind makes this
  // false even when both conference files are unchanged.
  bool untouched() const {
    return host.mem.contents(kMsg) == msgs && host.mem.contents(kUsers) == users &&
           host.mem.all_files() == std::vector<std::string>{kMsg, kUsers};
  }
  TestHost host;
  std::vector<uint8_t> msgs, users;
};

// Asks for removal by age, renumbering, the archive and the user pass in one run, so a refusal has
// to hold all of them back.
const std::vector<std::string> kEverything = {"-km", "60", "-r", "-s", "-ku", "30"};

struct ClockCase {
  const char* name;
  FixedClock clock;
  std::vector<std::string> dates;
  // The text alone, without the leading "! " and the line end, which the test adds.
  const char* alert;  // null: the run goes on
};

class WrongClock : public testing::TestWithParam<ClockCase> {};

TEST_P(WrongClock, RefusesEverythingOrGoesOn) {
  const ClockCase& c = GetParam();
  Conference conf(c.clock, c.dates);
  const int code = conf.run(kEverything);
  const std::string& alerts = conf.host.console.alerts();
  // A run that goes on may still print other '!' lines, such as the one for messages dated after
  // today, so only the word "clock" is ruled out. The files must have changed, which shows that
  // the phases did run.
  if (!c.alert) {
    EXPECT_EQ(code, 0) << conf.host.console.output();
    EXPECT_EQ(alerts.find("clock"), std::string::npos) << alerts;
    EXPECT_FALSE(conf.untouched());
    return;
  }
  EXPECT_EQ(code, 3);
  // One refusal gives two lines: the clock alert for the message file, then one saying that the
  // user file was left because the message file was not rewritten.
  EXPECT_EQ(alerts, std::string("! ") + c.alert +
                        "\n! /BBS/TENNISU.DEF left as it was: the message file was not "
                        "rewritten.\n");
  EXPECT_TRUE(conf.untouched()) << "no rewrite, no archive, no user pass";
}

// The rows stand on both sides of each limit. Years 1980 to 2079 pass, so 12-31-1979 and
// 01-01-2080 are refused, even with no messages at all. Within those years a refusal takes at
// least two messages dated after today and more than half of all: 2 of 3 is refused, 2 of 4 goes
// on, and so does 1 of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongClock,
    testing::Values(
        ClockCase{"far_behind_before_1980",
                  FixedClock(1970, 6, 1),
                  {"10-01-91", "12-24-91", "01-04-92"},
                  "The clock looks wrong: today is 06-01-1970, outside the years 1980 to 2079, "
                  "and 3 of 3 msgs are dated after it; /BBS/TENNISM.DEF left as it was (set the "
                  "clock, then run again)."},
        ClockCase{"far_ahead_after_2079",
                  FixedClock(2090, 1, 5),
                  {"10-01-91", "12-24-91", "01-04-92"},
                  "The clock looks wrong: today is 01-05-2090, outside the years 1980 to 2079, "
                  "and 3 of 3 msgs are dated after it; /BBS/TENNISM.DEF left as it was (set the "
                  "clock, then run again)."},
        ClockCase{"a_year_out_of_range_with_an_empty_file",
                  FixedClock(1979, 12, 31),
                  {},
                  "The clock looks wrong: today is 12-31-1979, outside the years 1980 to 2079, "
                  "and 0 of 0 msgs are dated after it; /BBS/TENNISM.DEF left as it was (set the "
                  "clock, then run again)."},
        ClockCase{"the_first_day_after_2079",
                  FixedClock(2080, 1, 1),
                  {"12-31-79", "01-01-80"},
                  "The clock looks wrong: today is 01-01-2080, outside the years 1980 to 2079, "
                  "and 1 of 2 msgs are dated after it; /BBS/TENNISM.DEF left as it was (set the "
                  "clock, then run again)."},
        ClockCase{
            "the_first_plausible_day", FixedClock(1980, 1, 1), {"01-01-80", "12-31-79"}, nullptr},
        ClockCase{
            "the_last_plausible_day", FixedClock(2079, 12, 31), {"12-31-79", "01-01-80"}, nullptr},
        ClockCase{"two_of_three_dated_after_today",
                  FixedClock(1992, 1, 5),
                  {"01-04-92", "01-06-92", "03-01-92"},
                  "The clock looks wrong: today is 01-05-1992 and 2 of 3 msgs are dated after "
                  "it; /BBS/TENNISM.DEF left as it was (set the clock, then run again)."},
        ClockCase{"all_dated_after_a_clock_set_back_a_year",
                  FixedClock(1991, 1, 5),
                  {"10-01-91", "12-24-91", "01-04-92", "01-05-92"},
                  "The clock looks wrong: today is 01-05-1991 and 4 of 4 msgs are dated after "
                  "it; /BBS/TENNISM.DEF left as it was (set the clock, then run again)."},
        ClockCase{"exactly_half_is_not_more_than_half",
                  FixedClock(1992, 1, 5),
                  {"01-04-92", "01-06-92", "01-03-92", "03-01-92"},
                  nullptr},
        ClockCase{"one_alone_is_not_two", FixedClock(1992, 1, 5), {"01-06-92"}, nullptr}),
    RowName());

// Without a message phase the user pass counts idle days from the clock all
// the same: a year the files cannot hold stops it.
TEST(WrongClockUsers, AUserPassAloneRefusesAYearOutOfRange) {
  // One year on each side of the range.
  for (int year : {1975, 2091}) {
    SCOPED_TRACE(year);
    Conference conf(FixedClock(year, 3, 1), {"01-04-92"});
    EXPECT_EQ(conf.run({"-ku", "30"}), 3);
    // This alert names the user file and gives no count of messages, unlike the one from the
    // message phase.
    EXPECT_EQ(conf.host.console.alerts(),
              "! The clock looks wrong: today is 03-01-" + std::to_string(year) +
                  ", outside the years 1980 to 2079; /BBS/TENNISU.DEF left as it was (set the "
                  "clock, then run again).\n");
    EXPECT_TRUE(conf.untouched());
  }
  // The same options under a plausible clock, to show that the year alone caused the refusals. The
  // users were last on 01-01-91, 369 days before this date and far past the 30 allowed.
  Conference fine(FixedClock(1992, 1, 5), {"01-04-92"});
  EXPECT_EQ(fine.run({"-ku", "30"}), 0);
  EXPECT_NE(fine.host.mem.contents(kUsers), fine.users) << "idle users go";
}

TEST(DatedAfterToday, AreRemovedWithALineThatNamesHowManyAndTheNewestDate) {
  // Three of seven after 5 January 1992, the newest in the middle.
  Conference conf(FixedClock(1992, 1, 5), {"01-01-92", "02-01-92", "01-02-92", "03-01-92",
                                           "01-03-92", "01-06-92", "01-04-92"});
  // The log stands empty before the run, so the line found in it later comes from this run.
  conf.host.mem.add_file("/bbs/PELKARO.LOG", {});
  EXPECT_EQ(conf.host.run({"-m", kMsg, "-km", "60", "-l", "/bbs/PELKARO.LOG"}), 0);
  const std::string line =
      "Removing 3 msgs dated after today (01-05-1992), the newest dated 03-01-92.";
  EXPECT_EQ(conf.host.console.alerts(), "! " + line + "\n");
  // The log carries the same sentence as the console, with a time stamp in front and CR LF at its
  // end.
  EXPECT_NE(conf.host.file_text("/bbs/PELKARO.LOG").find("! 05 Jan 12:00:00 PKRO " + line + "\r\n"),
            std::string::npos);
  std::vector<int> kept;
  // Messages 2, 4 and 6 go. The others keep their old numbers because -r is not given, and none is
  // near the 60 days of -km.
  for (int16_t n : sample_message_numbers(conf.host.mem.contents(kMsg))) kept.push_back(n);
  EXPECT_EQ(kept, (std::vector<int>{1, 3, 5, 7}));
}

// One of three is below half, so the clock is accepted and the line uses the singular "msg".
TEST(DatedAfterToday, OneMessageIsOneMsg) {
  Conference conf(FixedClock(1992, 1, 5), {"01-01-92", "01-02-92", "01-06-92"});
  EXPECT_EQ(conf.host.run({"-m", kMsg, "-km", "60"}), 0);
  EXPECT_EQ(conf.host.console.alerts(),
            "! Removing 1 msg dated after today (01-05-1992), the newest dated 01-06-92.\n");
}

// The count of 999 applies when -mm is not given: the messages it removes
// are named, so that a sysop who never asked for a count learns of it.
TEST(DefaultCount, MessagesRemovedByTheDefaultAreNamed) {
  struct Case {
    int msgs;
    std::vector<std::string> args;
    // The whole expected output on '!' lines, mark and line end included; empty when nothing may
    // be said.
    const char* alert;
  };
  // The count takes messages from the front: 1003 less 999 leaves 4 to go, numbers 1 to 4. At 999
  // nothing goes. With -mm given, even as the same 999, messages go without a line, since the
  // count was asked for.
  const Case cases[] = {
      {1003,
       {"-km", "60"},
       "! 4 msgs removed by count (00001 to 00004): no -mm given, so the default -mm 999 "
       "applied.\n"},
      {1000,
       {"-km", "32767"},
       "! 1 msg removed by count (00001): no -mm given, so the default -mm 999 applied.\n"},
      {999, {"-km", "60"}, ""},
      {1003, {"-km", "60", "-mm", "999"}, ""},
      {1003, {"-mm", "5"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.msgs) + " msgs, " + c.args[0]);
    // All messages are dated yesterday, so neither age nor a date after today removes any and only
    // the count can.
    Conference conf(FixedClock(1992, 1, 5), std::vector<std::string>(c.msgs, "01-04-92"));
    // The alerts are expected even though -q is given.
    std::vector<std::string> args = {"-m", kMsg, "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(conf.host.run(args), 0);
    EXPECT_EQ(conf.host.console.alerts(), c.alert);
  }
}

}  // namespace
}  // namespace pelkaro
