// The age histogram: its picture of a selection, and where it is shown.
#include "program/age_histogram.h"

#include <gtest/gtest.h>

#include "support/phase_fixture.h"

namespace pelkaro {
namespace {

// Builds the index that the histogram reads, one entry for each message; add returns the object so
// that calls can be chained.
struct Ages {
  Ages() { EXPECT_TRUE(index.allocate(alloc)); }
  Ages& add(int16_t age, bool goes, int times = 1) {
    for (int i = 0; i < times; ++i) {
      MsgIndexEntry e{};
      e.number = 1;
      // The fate chooses the mark in the bar: kTooOld is drawn as - and kStays as #.
      e.fate = goes ? MsgFate::kTooOld : MsgFate::kStays;
      e.age_days = age;
      EXPECT_TRUE(index.append(alloc, e));
    }
    return *this;
  }
  // Declared before the index, so that it is destroyed after the index that takes its memory from
  // it.
  HeapAllocator alloc;
  MsgIndex index;
};

TEST(AgeHistogram, ABarAMonthWithTheLimitMarkedAndMessagesAfterTodayFirst) {
  Ages a;
  // A bar spans 30 days: 0, 0 and 29 fall in month 0, 30 and 59 in month 1, and 60, 61 and 89 in
  // month 2. The age of -2 lies after today and gets the line above them.
  a.add(0, false, 2).add(29, false).add(30, false).add(59, false).add(60, false);
  a.add(61, true).add(89, true).add(-2, true);
  EXPECT_EQ(age_histogram(a.index, 60),
            "  Msg ages, a line a month (# stays, - goes):\n"
            "  after today      1 -\n"
            "  0 mo             3 ###\n"
            "  1 mo             2 ##\n"
            "  2 mo             3 #--  <- -km 60\n");
}

TEST(AgeHistogram, LongBarsAreScaledWithoutLosingALoneMessageAndVeryOldOnesShareTheLastBar) {
  Ages a;
  // 120 messages on a bar of 40 marks make 3 messages a mark. The one of 40 days would round down
  // to no mark at all but keeps one. Ages 900 and 5000 are 30 and 166 months, so both go to the
  // 24+ bar, one staying and one going.
  a.add(3, false, 120).add(40, true).add(5000, true).add(900, false);
  const std::string picture = age_histogram(a.index, 32000);
  EXPECT_EQ(picture.substr(0, picture.find('\n') + 1),
            "  Msg ages, a line a month (# stays, - goes, a mark for 3 msgs):\n");
  EXPECT_NE(picture.find("\n  0 mo           120 " + std::string(40, '#') + "\n"),
            std::string::npos)
      << picture;
  EXPECT_NE(picture.find("\n  1 mo             1 -\n"), std::string::npos) << picture;
  EXPECT_NE(picture.find("\n  24+ mo           2 #-\n"), std::string::npos) << picture;
  EXPECT_EQ(picture.find("-km"), std::string::npos) << "32000 removes nothing by age";
  // The heading, then months 0 to 23 and the 24+ bar: empty months get a line too.
  EXPECT_EQ(std::count(picture.begin(), picture.end(), '\n'), 1 + 25);
}

TEST(AgeHistogram, ALimitBeyondTheOldestMessageIsMarkedOnItsOwnEmptyBar) {
  Ages a;
  a.add(5, false);
  // 45 / 30 gives month 1, so the picture is carried on one bar past the message of 5 days to have
  // a place for the limit.
  EXPECT_EQ(age_histogram(a.index, 45),
            "  Msg ages, a line a month (# stays, - goes):\n"
            "  0 mo             1 #\n"
            "  1 mo             0  <- -km 45\n");
  EXPECT_EQ(age_histogram(Ages().index, 45), "") << "no messages, no picture";
}

// A real run draws it on a terminal only, a dry run always; never in the log.
TEST(AgeHistogram, ShownOnATerminalOrInADryRunAndNeverLogged) {
  struct Case {
    bool terminal;
    std::vector<std::string> more;
    bool shown;
  };
  const Case cases[] = {
      {false, {}, false},
      {true, {}, true},
      {false, {"-n"}, true},
      {true, {"-q"}, false},
  };
  for (const Case& c : cases) {
    MsgFileBuilder b;
    // With the test clock at 5 January 1992, messages 1 and 2 are 96 days old and fall in month 3,
    // past the limit of 60; the other four are 3 days old.
    for (int n = 1; n <= 6; ++n) b.add_message(n, n < 3 ? "10-01-91" : "01-02-92");
    PhaseFixture f(b);
    f.host.console.set_output_is_terminal(c.terminal);
    // Each case has a log, so that the last check can show the picture stays out of it.
    std::vector<std::string> args = {"-km", "60", "-l", "/run.log"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    ASSERT_EQ(f.run(args), 0);
    const std::string shown = f.console();
    SCOPED_TRACE(shown);
    EXPECT_EQ(shown.find("  Msg ages, a line a month") != std::string::npos, c.shown);
    if (c.shown) {
      // The limit's bar is drawn although no message falls in months 1 and 2.
      EXPECT_NE(shown.find("\n  1 mo             0\n  2 mo             0  <- -km 60\n"
                           "  3 mo             2 --\n"),
                std::string::npos);
    }
    EXPECT_EQ(f.host.file_text("/run.log").find("Msg ages"), std::string::npos);
  }
}

}  // namespace
}  // namespace pelkaro
