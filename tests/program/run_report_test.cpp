// The record of a run (-report FILE): its time stamp, its line for a run
// that ran nothing, and whole runs in a memory host that append it.
#include "program/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/phase_fixture.h"
#include "support/user_file_builder.h"

namespace pelkaro {
namespace {

// The offset in `text` is the distance between `local`, read as if it were UTC, and `seconds`. In
// EastOne the local fields say 15:00:41 while the instant is 14:00:41 UTC, so +01:00 is expected.
struct StampCase {
  const char* name;
  LocalTime local;
  int64_t seconds;  // the instant `local` stands for
  const char* text;
};

// Takes a date as people write it and stores it the way struct tm does, with years from 1900 and
// months from 0: at(2026, 12, 25, ...) gives year 126 and mon 11.
LocalTime at(int year, int mon, int mday, int hour, int min, int sec) {
  LocalTime t;
  t.year = year - 1900;
  t.mon = mon - 1;
  t.mday = mday;
  t.hour = hour;
  t.min = min;
  t.sec = sec;
  return t;
}

class Iso8601 : public ::testing::TestWithParam<StampCase> {};

// WestHalf checks that the sign covers hours and minutes together: 08:30:41 is five and a half
// hours behind 14:00:41. In OverTheYear the local date is already in 2027, so the times of day
// alone (00:45 less 11:45) would give -11:00 instead of +13:00.
TEST_P(Iso8601, LocalTimeWithItsOffset) {
  EXPECT_EQ(iso_8601(GetParam().local, GetParam().seconds), GetParam().text);
}

// 1798207241 is 2026-12-25 14:00:41 UTC, 1798717500 2026-12-31 11:45:00 UTC.
const StampCase kStamps[] = {
    {"Utc", at(2026, 12, 25, 14, 0, 41), 1798207241, "2026-12-25T14:00:41+00:00"},
    {"EastOne", at(2026, 12, 25, 15, 0, 41), 1798207241, "2026-12-25T15:00:41+01:00"},
    {"WestHalf", at(2026, 12, 25, 8, 30, 41), 1798207241, "2026-12-25T08:30:41-05:30"},
    {"OverTheYear", at(2027, 1, 1, 0, 45, 0), 1798717500, "2027-01-01T00:45:00+13:00"},
    {"Epoch", at(1970, 1, 1, 0, 0, 0), 0, "1970-01-01T00:00:00+00:00"},
    {"LeapDay", at(1992, 2, 29, 23, 59, 59), 699407999, "1992-02-29T23:59:59+00:00"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Iso8601, ::testing::ValuesIn(kStamps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunReportLine, ARunThatRanNothingHasNullsWhereItsPartsWouldBe) {
  RunAccount a;
  // The quote inside the name, here and in messages_path, has to be escaped in the JSON, or it
  // would end the string early.
  a.arguments = {"-m", "x\"y.def"};
  a.start_local = at(1992, 1, 5, 12, 0, 0);
  a.start_seconds = 694612800;
  a.messages_path = "/bbs/X\"Y.DEF";
  // The last two arguments are the elapsed milliseconds and the exit code: 10250 is written as
  // 10.250 seconds, and 3 closes the line.
  EXPECT_EQ(format_run_report(a, {"x.def is in use by another run: left as it was."}, 10250, 3),
            "{\"format\":1,\"program\":\"PELKARO\",\"version\":\"2.01\","
            "\"start\":\"1992-01-05T12:00:00+00:00\",\"seconds\":10.250,"
            "\"files\":{\"messages\":\"/bbs/X\\\"Y.DEF\",\"users\":null,\"log\":null,"
            "\"archive\":null},\"arguments\":[\"-m\",\"x\\\"y.def\"],\"dry_run\":false,"
            "\"check\":false,\"undo\":false,\"repair\":null,\"messages\":null,\"users\":null,"
            "\"findings\":null,\"alerts\":[\"x.def is in use by another run: left as it was.\"],"
            "\"exit_code\":3}\n");
}

constexpr const char* kUsers = "/bbs/TENNISU.DEF";
constexpr const char* kReport = "/bbs/RUN.JSONL";

// Messages 10 to 15 and a killed 16; 11 and 13 are old and go with -km 60;
// four users, one idle for years.
struct Conference : PhaseFixture {
  // The base class is built first and needs the message file, which is why messages() is static:
  // no member of Conference exists yet when it is called.
  Conference() : PhaseFixture(messages()) {
    UserFileBuilder u;
    u.add_user("ANNA BERG", 5, "01-02-92", 12);
    u.add_user("PIET DE VRIES", 5, "01-02-92", 13);
    u.add_user("JAN JANSEN", 5, "01-02-92", 15);
    // From 01-01-90 to the host's date, 5 January 1992, is 734 days, so -ku 90 deletes this user;
    // the other three logged on 3 days before.
    u.add_user("OLD TIMER", 5, "01-01-90", 15);
    host.mem.add_file(kUsers, u.bytes());
  }
  static MsgFileBuilder messages() {
    MsgFileBuilder b(2);
    // Dates are month-day-year: 10-01-91 is 96 days before 5 January 1992 and falls to -km 60,
    // while 01-05-92 is the day itself. This leaves 10, 12, 14 and 15, which -r numbers 1 to 4.
    for (int n = 10; n <= 15; ++n) b.add_message(n, n == 11 || n == 13 ? "10-01-91" : "01-05-92");
    b.add_message(16, "01-05-92", 1, false);  // killed
    return b;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = host.file_text(kReport);
    // Text after the last newline is left out, so a line that was cut short does not count as a
    // line.
    for (size_t at = 0, feed; (feed = text.find('\n', at)) != std::string::npos; at = feed + 1) {
      out.push_back(text.substr(at, feed - at));
    }
    return out;
  }
};

// -report and its file must stay the last two words: TheRunIsTheSameWithoutIt cuts them off the
// end to get the same command line without a report.
std::vector<std::string> both_phases() {
  return {"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-q", "-report", kReport};
}

TEST(RunReportRuns, ARunTellsWhatEachPhaseDecided) {
  Conference c;
  ASSERT_EQ(c.run(both_phases()), 0);
  const std::vector<std::string> lines = c.lines();
  ASSERT_EQ(lines.size(), 1u) << c.host.file_text(kReport);
  const std::string& line = lines[0];
  // The -m pair at the front of the arguments comes from the fixture's run(), not from
  // both_phases().
  EXPECT_NE(line.find("\"start\":\"1992-01-05T12:00:00+00:00\",\"seconds\":0.000,"
                      "\"files\":{\"messages\":\"/bbs/TENNISM.DEF\",\"users\":"
                      "\"/bbs/TENNISU.DEF\",\"log\":null,\"archive\":null},"
                      "\"arguments\":[\"-m\",\"/bbs/TENNISM.DEF\",\"-km\",\"60\",\"-r\""),
            std::string::npos)
      << line;
  // `before` counts the live messages 10 to 15; the killed 16 is counted apart. Six less the two
  // older ones leaves four. The header's user_count 3 is already what the user pass left, and
  // first_msg_record 4 is the 2 nodes plus 2.
  EXPECT_NE(line.find("\"messages\":{\"outcome\":\"rewritten\",\"not_durable\":false,"
                      "\"before\":6,\"after\":4,\"killed\":1,\"removed\":{\"killed\":1,"
                      "\"older\":2,\"dated_after_today\":0,\"by_count\":0},\"kept\":4,"
                      "\"renumbered\":4,\"chain_mends\":0,\"archive\":null,\"header\":"
                      "{\"highest_msg_number\":4,\"user_count\":3,\"first_msg_record\":4,"),
            std::string::npos)
      << line;
  // The pointers 12, 13 and 15 of the kept users all have to move, because after the renumbering
  // the highest message is 4.
  EXPECT_NE(line.find("\"users\":{\"outcome\":\"completed\",\"not_durable\":false,"
                      "\"before\":4,\"after\":3,\"deleted\":1,\"exempt\":0,\"locked_out\":0,"
                      "\"kept\":3,\"pointers_moved\":3,\"user_count_stored\":3},"
                      "\"findings\":null,\"alerts\":[],\"exit_code\":0}"),
            std::string::npos)
      << line;
}

TEST(RunReportRuns, EachRunAppendsItsOwnLine) {
  Conference c;
  ASSERT_EQ(c.run(both_phases()), 0);
  // The first run has left four messages dated today and no killed one, so -km 60 finds nothing to
  // remove.
  ASSERT_EQ(c.run({"-km", "60", "-report", kReport}), 0);
  const std::vector<std::string> lines = c.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"outcome\":\"nothing_to_do\",\"not_durable\":false,\"before\":4,"
                          "\"after\":4,"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("\"users\":null"), std::string::npos);
}

// Everything but the report is as a run without -report leaves it.
TEST(RunReportRuns, TheRunIsTheSameWithoutIt) {
  Conference with, without;
  std::vector<std::string> args = both_phases();
  ASSERT_EQ(with.run(args), 0);
  args.resize(args.size() - 2);
  ASSERT_EQ(without.run(args), 0);
  EXPECT_EQ(with.host.console.output(), without.host.console.output());
  EXPECT_EQ(with.msg_file(), without.msg_file());
  EXPECT_EQ(with.host.mem.contents(kUsers), without.host.mem.contents(kUsers));
  std::vector<std::string> files = with.host.mem.all_files();
  files.erase(std::find(files.begin(), files.end(), kReport));
  EXPECT_EQ(files, without.host.mem.all_files());
}

// Byte 9A is a capital U with diaeresis in code page 437 and must become C3 9C, the same letter in
// UTF-8, in the path and in the alert alike. A raw 9A would not be valid UTF-8, which JSON needs.
TEST(RunReportRuns, TheAlertLinesGoInConvertedFromTheCodePage) {
  Conference c;
  c.host.mem.add_file("/bbs/P.LOG", {});
  c.host.mem.add_directory("/bbs/LOGDIR");
  ASSERT_EQ(c.run({"-r", "-u", "/bbs/M\x9aLLER.DEF", "-ku", "9", "-l", "/bbs/LOGDIR", "-report",
                   kReport}),
            3);
  const std::string line = c.lines().at(0);
  EXPECT_NE(line.find("\"users\":\"/bbs/M\xc3\x9cLLER.DEF\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"alerts\":[\"Cannot open logfile /bbs/LOGDIR: "), std::string::npos)
      << line;
  EXPECT_NE(line.find("\"Error opening /bbs/M\xc3\x9cLLER.DEF: "), std::string::npos) << line;
  // The user pass was asked for but could not start, so its part is an object with null counts,
  // unlike the plain null of a run that did not ask for it.
  EXPECT_NE(line.find("\"users\":{\"outcome\":\"not_run\",\"not_durable\":false,\"before\":null,"
                      "\"after\":null,"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"exit_code\":3}"), std::string::npos);
}

TEST(RunReportRuns, AReportThatCannotBeWrittenIsAnAlertAndExitCodeThree) {
  Conference c;
  c.host.mem.add_directory("/bbs/R");
  // A directory under the report's name makes the write fail. The message phase went well, so the
  // 3 comes from the report alone.
  EXPECT_EQ(c.run({"-km", "60", "-report", "/bbs/R"}), 3);
  EXPECT_NE(c.host.console.alerts().find("! Error writing report /bbs/R: "), std::string::npos)
      << c.host.console.alerts();
  EXPECT_NE(c.msg_file(), c.original) << "the run did its work";
  // A run with a code of its own keeps it.
  Conference damaged;
  damaged.host.mem.add_directory("/bbs/R");
  std::vector<uint8_t> file = damaged.original;
  // The five bytes past the last whole record are a finding for -check, which gives code 4; the
  // failed report is still told.
  file.resize(file.size() + 5);
  damaged.host.mem.add_file(kMsgPath, file);
  EXPECT_EQ(damaged.run({"-check", "-report", "/bbs/R"}), 4);
  EXPECT_NE(damaged.host.console.alerts().find("! Error writing report /bbs/R: "),
            std::string::npos);
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* needed;
};

class RunReportRefused : public ::testing::TestWithParam<RefusedCase> {};

// The refusal comes before any work: the message file keeps its bytes and the host still has just
// the two files of the fixture, so neither a log nor a report was made.
TEST_P(RunReportRefused, ADataFileOrTheLogIsNoReport) {
  Conference c;
  EXPECT_EQ(c.run(GetParam().args), 2);
  EXPECT_NE(c.host.console.alerts().find(GetParam().needed), std::string::npos)
      << c.host.console.alerts();
  EXPECT_EQ(c.msg_file(), c.original);
  EXPECT_EQ(c.host.mem.all_files().size(), 2u);
}

// TheLog gives -report before -l, so the two names can be compared only after both are read.
// MessageFile relies on the fixture's run() to name kMsgPath with -m.
const RefusedCase kRefused[] = {
    {"MessageFile", {"-km", "9", "-report", kMsgPath}, "a file other than the message file"},
    {"UsersFile", {"-u", kUsers, "-report", kUsers}, "a file other than the users file"},
    {"TheLog", {"-report", "/bbs/L.LOG", "-l", "/bbs/L.LOG"}, "a file other than the log"},
    {"NoName", {"-report", ""}, "a file name is needed"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunReportRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunReportRuns, ADryRunWritesOnlyTheReportAndSaysSo) {
  Conference c;
  ASSERT_EQ(c.run({"-n", "-km", "60", "-l", "/bbs/P.LOG", "-report", kReport}), 0);
  EXPECT_EQ(c.msg_file(), c.original);
  EXPECT_EQ(c.host.mem.all_files().size(), 3u);
  EXPECT_NE(c.host.console.output().find(
                "Dry run: nothing was written but the report /bbs/RUN.JSONL; the log /bbs/P.LOG "
                "was not written.\n"),
            std::string::npos);
  const std::string line = c.lines().at(0);
  EXPECT_NE(line.find("\"log\":null"), std::string::npos) << line;
  EXPECT_NE(line.find("\"dry_run\":true,\"check\":false"), std::string::npos) << line;
  // A dry run gives the counts the real run would, though the file still holds all its messages.
  EXPECT_NE(line.find("\"before\":6,\"after\":4,"), std::string::npos) << line;
}

TEST(RunReportRuns, ACheckGivesItsFindingsPerFile) {
  Conference c;
  std::vector<uint8_t> file = c.original;
  file.resize(file.size() + 5);  // a partial record at the end
  c.host.mem.add_file(kMsgPath, file);
  ASSERT_EQ(c.run({"-check", "-u", kUsers, "-report", kReport}), 4);
  const std::string line = c.lines().at(0);
  EXPECT_NE(line.find("\"check\":true,"), std::string::npos) << line;
  // The builder's 10 records are the HEADER, 2 nodes and 7 messages of one record each, so the
  // five extra bytes are reported as record 11. The 3 problems are the sum over both files, 2 here
  // and 1 in the users file.
  EXPECT_NE(line.find("\"findings\":{\"problems\":3,\"complete\":true,\"files\":[{\"file\":"
                      "\"/bbs/TENNISM.DEF\",\"checked\":true,\"summary\":\"/BBS/TENNISM.DEF: "
                      "10 records, 7 msgs on the chain (1 killed), 2 problems.\",\"findings\":"
                      "[{\"record\":1,\"finding\":\"HEADER field user_count 0, but "
                      "/BBS/TENNISU.DEF holds 4 users\"},{\"record\":11,"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("{\"file\":\"/bbs/TENNISU.DEF\",\"checked\":true,\"summary\":"
                      "\"/BBS/TENNISU.DEF: 4 slots, 4 users, 1 problem.\",\"findings\":"
                      "[{\"slot\":4,\"finding\":\"OLD TIMER cannot be found: "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"exit_code\":4}"), std::string::npos) << line;
}

}  // namespace
}  // namespace pelkaro
