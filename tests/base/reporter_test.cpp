#include "base/reporter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

// A reporter with its log open on /pelkaro.log.
struct LoggedRun {
  LoggedRun() {
    host.console.set_output_is_terminal(true);
    host.report.open_log(opened(host.platform.fs, "/pelkaro.log", OpenMode::kAppend),
                         "/pelkaro.log");
  }
  std::string log_text() {
    host.report.close_log();
    return host.file_text("/pelkaro.log");
  }
  TestHost host{FixedClock(1992, 3, 7, 9, 5, 3)};
};

TEST(Reporter, EachLevelHasItsMarkInTheLogAndTheEcho) {
  struct Case {
    LogLevel level;
    const char* log;
    const char* echo;
  };
  const Case cases[] = {
      {LogLevel::kAlert, "! 07 Mar 09:05:03 PKRO text\r\n", "\r! text\n"},
      {LogLevel::kRepair, "* 07 Mar 09:05:03 PKRO text\r\n", "\r* text\n"},
      {LogLevel::kRun, "+ 07 Mar 09:05:03 PKRO text\r\n", "\r+ text\n"},
      {LogLevel::kDetail, ": 07 Mar 09:05:03 PKRO text\r\n", "\r: text\n"},
      {LogLevel::kSummary, "  07 Mar 09:05:03 PKRO text\r\n", "\r  text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    LoggedRun r;
    r.host.report.report("text", true, c.level);
    EXPECT_EQ(r.host.console.output(), c.echo);
    EXPECT_EQ(r.log_text(), c.log);
  }
}

TEST(Reporter, WithoutEchoNothingReachesTheConsole) {
  LoggedRun r;
  r.host.report.report("quiet", false, LogLevel::kDetail);
  EXPECT_EQ(r.host.console.output(), "");
  EXPECT_EQ(r.log_text(), ": 07 Mar 09:05:03 PKRO quiet\r\n");
}

TEST(Reporter, WithoutALogOnlyTheEchoShowsAndLocalNowIsRefreshed) {
  TestHost host(FixedClock(1992, 3, 7, 23, 59, 59));
  host.console.set_output_is_terminal(true);
  host.clock.advance(2);
  host.report.report("after midnight", true, LogLevel::kRun);
  EXPECT_EQ(host.console.output(), "\r+ after midnight\n");
  EXPECT_EQ(host.report.local_now().mday, 8);
  EXPECT_EQ(host.report.local_now().hour, 0);
  EXPECT_TRUE(host.mem.all_files().empty());
}

// A clock that counts how often it is asked for the local time.
class CountingClock : public FixedClock {
 public:
  using FixedClock::FixedClock;
  LocalTime local_time(int64_t seconds) override {
    ++local_times;
    return FixedClock::local_time(seconds);
  }
  int local_times = 0;
};

// Many lines in one second share one local time; the next second, even
// across midnight, gets its own stamp on the very first line.
TEST(Reporter, TheTimeStampIsMadeOncePerSecondAndFollowsTheClock) {
  TestHost host;
  host.console.set_output_is_terminal(true);
  CountingClock clock(1992, 3, 7, 23, 59, 58);
  Reporter report(host.console, clock);
  report.open_log(opened(host.platform.fs, "/pelkaro.log", OpenMode::kAppend), "/pelkaro.log");
  for (int i = 0; i < 3; ++i) report.report("a", false, LogLevel::kDetail);
  clock.advance(1);
  for (int i = 0; i < 2; ++i) report.report("b", false, LogLevel::kDetail);
  clock.advance(1);
  report.report("c", false, LogLevel::kRun);
  report.close_log();
  EXPECT_EQ(host.file_text("/pelkaro.log"),
            ": 07 Mar 23:59:58 PKRO a\r\n: 07 Mar 23:59:58 PKRO a\r\n: 07 Mar 23:59:58 PKRO a\r\n"
            ": 07 Mar 23:59:59 PKRO b\r\n: 07 Mar 23:59:59 PKRO b\r\n"
            "+ 08 Mar 00:00:00 PKRO c\r\n");
  EXPECT_EQ(report.local_now().mday, 8);
  EXPECT_EQ(clock.local_times, 3);
}

TEST(Reporter, ATextEndingInALineEndLeavesAnEmptyLine) {
  LoggedRun r;
  r.host.report.report("PELKARO v2.01 done in 0 sec.\n", false, LogLevel::kRun);
  EXPECT_EQ(r.log_text(), "+ 07 Mar 09:05:03 PKRO PELKARO v2.01 done in 0 sec.\r\n\r\n");
}

TEST(Reporter, ALongTextIsCutSoTheLineStaysWithin255Characters) {
  LoggedRun r;
  std::string name(400, 'N');
  r.host.report.report("Error opening " + name + ".", true, LogLevel::kAlert);
  std::string text = r.log_text();
  ASSERT_EQ(text.size(), 255u + 1u);  // 255 characters, then CR LF
  EXPECT_EQ(text.substr(0, 37), "! 07 Mar 09:05:03 PKRO Error opening ");
  EXPECT_EQ(text.substr(254), "\r\n");
  EXPECT_EQ(r.host.console.output(), "\r! Error opening " + name + ".\n");
}

// The byte after the cut still pairs with the one before it: a control of
// the second set across the cut shows its first '?' as the last byte.
TEST(Reporter, APairAcrossTheCutIsShownSafeBeforeItIsCut) {
  LoggedRun r;
  r.host.report.report(std::string(kMaxLogText - 1, 'x') + "\xC2\x85tail", false,
                       LogLevel::kDetail);
  EXPECT_EQ(r.log_text(), ": 07 Mar 09:05:03 PKRO " + std::string(kMaxLogText - 1, 'x') + "?\r\n");
}

// What a user's name or a path brings along (a line end, a terminal's
// escape sequence, DEL, a byte of the 8-bit controls) neither starts a line
// in the log nor reaches the terminal as it is.
TEST(Reporter, ControlBytesOfATextAreShownAsQuestionMarks) {
  struct Case {
    std::string text;
    const char* shown;
  };
  const Case cases[] = {
      {"Eve\r\n! 07 Mar 09:05:03 PKRO Begin",
       "Eve?"
       "?! 07 Mar 09:05:03 PKRO Begin"},
      {"\x1b[2J\x1b]0;owned\x07 deleted", "?[2J?]0;owned? deleted"},
      {std::string("a\0b\tc\x7f\x9b\xff", 8), "a?b?c?\x9b\xff"},
      {"Ann\xc2\x9b"
       "2J",
       "Ann??2J"},
      {"\nleading and inner\nline feeds\n\n", "?leading and inner?line feeds?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    LoggedRun r;
    r.host.report.alert(c.text);
    const bool closing_feed = c.text.size() > 1 && c.text.back() == '\n';
    const std::string shown = std::string(c.shown) + (closing_feed ? "\n" : "");
    EXPECT_EQ(r.host.console.output(), "\r! " + shown + "\n");
    EXPECT_EQ(r.host.console.alerts(), "! " + shown + "\n");
    EXPECT_EQ(r.log_text(), "! 07 Mar 09:05:03 PKRO " + std::string(c.shown) +
                                (closing_feed ? "\r\n" : "") + "\r\n");
  }
}

// A text in pieces is reported as the same text joined: shown safe across
// the pieces' borders, a line feed at its end, cut in the log, echoed.
TEST(Reporter, ATextInPiecesIsReportedAsTheTextJoined) {
  const std::string long_piece(200, 'L');
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"plain", {"ANNA", " deleted, last on at ", "01-02-92", "."}},
      {"a control pair across two pieces", {"Ann\xc2", "\x9b", "2J"}},
      {"a lead byte at the very end", {"END", "\xc2"}},
      {"control bytes and an inner line feed", {"a\x1b[2J", std::string("\0\n", 2), "b"}},
      {"a closing line feed in the last piece", {"done", " in 0 sec.\n"}},
      {"a closing line feed before an empty piece", {"done\n", ""}},
      {"longer than a log line", {long_piece, long_piece}},
      {"nothing", {"", ""}},
      {"no pieces", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    for (const std::string& piece : c.pieces) joined += piece;
    for (LogLevel level : {LogLevel::kAlert, LogLevel::kDetail}) {
      for (bool echo : {true, false}) {
        LoggedRun whole, in_pieces;
        whole.host.report.report(joined, echo, level);
        std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
        switch (views.size()) {  // TextPieces is a braced list
          case 0:
            in_pieces.host.report.report_pieces({}, echo, level);
            break;
          case 2:
            in_pieces.host.report.report_pieces({views[0], views[1]}, echo, level);
            break;
          case 3:
            in_pieces.host.report.report_pieces({views[0], views[1], views[2]}, echo, level);
            break;
          case 4:
            in_pieces.host.report.report_pieces({views[0], views[1], views[2], views[3]}, echo,
                                                level);
            break;
          default:
            FAIL() << views.size() << " pieces";
        }
        EXPECT_EQ(in_pieces.host.console.output(), whole.host.console.output());
        EXPECT_EQ(in_pieces.host.console.alerts(), whole.host.console.alerts());
        EXPECT_EQ(in_pieces.log_text(), whole.log_text());
      }
    }
  }
}

// Lines written straight into the log's buffer go out when it grows large
// and when the log is closed, each line whole and in order.
TEST(Reporter, ManyLinesReachTheLogWholeAndInOrder) {
  LoggedRun r;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string number = std::to_string(i);
    r.host.report.report_pieces({"user ", number, " deleted"}, false, LogLevel::kDetail);
    expected += ": 07 Mar 09:05:03 PKRO user " + number + " deleted\r\n";
    if (i == 1000) {
      EXPECT_GT(r.host.file_text("/pelkaro.log").size(), size_t{16 * 1024})
          << "written before the log is closed";
    }
  }
  EXPECT_EQ(r.log_text(), expected);
}

TEST(Reporter, AlertLinesGoOutAsOneReportEachLineShownSafeAndCut) {
  LoggedRun r;
  r.host.report.alert_lines({"first\nforged", "second", std::string(300, 'x')});
  EXPECT_EQ(r.host.console.output(),
            "\r! first?forged\n! second\n! " + std::string(300, 'x') + "\n");
  EXPECT_EQ(r.log_text(), "! 07 Mar 09:05:03 PKRO first?forged\r\n! second\r\n! " +
                              std::string(kMaxLogText, 'x') + "\r\n");
}

TEST(Reporter, SeveralRunsAppendToOneLog) {
  TestHost host;
  host.console.set_output_is_terminal(true);
  host.mem.add_file("/pelkaro.log", bytes_of("  old line\r\n"));
  host.mem.add_file("/TENNISM.DEF", MsgFileBuilder().bytes());
  EXPECT_EQ(host.run({"-l", "/pelkaro.log", "-m", "/tennism.def", "-km", "60"}), 0);
  EXPECT_EQ(host.run({"-l", "/pelkaro.log", "-m", "/tennism.def", "-km", "60"}), 0);
  const std::string run =
      "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n"
      ": 05 Jan 12:00:00 PKRO Processing /TENNISM.DEF.\r\n"
      "  05 Jan 12:00:00 PKRO Found 00000 active msgs.\r\n"
      "  05 Jan 12:00:00 PKRO Msgfile is empty.\r\n"
      "+ 05 Jan 12:00:00 PKRO PELKARO v2.01 done in 0 sec.\r\n\r\n";
  EXPECT_EQ(host.file_text("/pelkaro.log"), "  old line\r\n" + run + run);
}

// A log that cannot be written: the run goes on, says so once on the
// console (and on standard error off a terminal), and ends with exit code 3,
// since the sysop asked for a log and does not get it.
TEST(Reporter, ALogThatCannotBeWrittenIsToldOnceAndEndsTheRunWithCode3) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {"writes_fail",
       {"-l", "/run.log", "-m", "/tennism.def", "-km", "60"},
       "! Error writing log /run.log: injected fault.\n"},
      {"writes_fail_to_a_name_with_control_bytes",
       {"-l", "/run\x1b[2J\n.log", "-m", "/tennism.def", "-km", "60"},
       "! Error writing log /run?[2J?.log: injected fault.\n"},
      {"cannot_be_opened",
       {"-l", "/nowhere/run.log", "-m", "/tennism.def", "-km", "60"},
       "!Cannot open logfile /nowhere/run.log: no such directory.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.console.set_output_is_terminal(true);
    host.mem.add_file("/TENNISM.DEF", MsgFileBuilder().bytes());
    if (c.args[1] != "/nowhere/run.log") host.mem.add_file(c.args[1], {});
    host.faults.arm(FaultFileSystem::Fault::kDiskFull, 1);  // the log's first write
    if (std::string(c.name) == "cannot_be_opened")
      host.faults.arm(FaultFileSystem::Fault::kNone, 0);
    EXPECT_EQ(host.run(c.args), 3);
    const std::string out = host.output_after_banner();
    EXPECT_NE(out.find("Msgfile is empty."), std::string::npos) << "the run went on: " << out;
    size_t told = 0;
    for (size_t at = out.find(c.line); at != std::string::npos; at = out.find(c.line, at + 1))
      ++told;
    EXPECT_EQ(told, 1u) << out;
    EXPECT_EQ(host.console.alerts().find(c.line) != std::string::npos, true)
        << host.console.alerts();
  }
}

}  // namespace
}  // namespace pelkaro

namespace pelkaro {
namespace {

// Where each kind of line goes: the '!' lines to standard error, once, with
// the carriage return that starts every report left on standard output (it
// sends a terminal's cursor back over the progress that stands there);
// everything else to standard output.
TEST(ReporterStreams, AlertLinesGoToStandardErrorOnlyEverythingElseToStandardOutput) {
  struct Case {
    const char* name;
    void (*act)(Reporter&);
    const char* standard_output;
    const char* standard_error;
  };
  const Case cases[] = {
      {"alert", [](Reporter& r) { r.alert("Error opening X."); }, "\r", "! Error opening X.\n"},
      {"alert_without_echo", [](Reporter& r) { r.report("Logged only.", false, LogLevel::kAlert); },
       "", ""},
      {"file_error", [](Reporter& r) { r.file_error("Error writing", "/A.DEF", "disk full"); },
       "\r", "! Error writing /A.DEF: disk full.\n"},
      {"no_memory", [](Reporter& r) { r.no_memory("users list"); }, "\r",
       "! ! Error allocating memory for users list.\n"},
      {"several_findings_in_one_report",
       [](Reporter& r) {
         r.alert_lines({"one.", "two."});
       },
       "\r", "! one.\n! two.\n"},
      {"repair", [](Reporter& r) { r.report("Fixed.", true, LogLevel::kRepair); }, "\r* Fixed.\n",
       ""},
      {"run", [](Reporter& r) { r.report("Begin.", true, LogLevel::kRun); }, "\r+ Begin.\n", ""},
      {"detail", [](Reporter& r) { r.report("Processing X.", true, LogLevel::kDetail); },
       "\r: Processing X.\n", ""},
      {"summary", [](Reporter& r) { r.report("Msgs: 1.", true, LogLevel::kSummary); },
       "\r  Msgs: 1.\n", ""},
      {"progress", [](Reporter& r) { r.show("\r  Reading 00001"); }, "\r  Reading 00001", ""},
      // The command line's refusals: the line ends in front stay with the
      // output, whose line they end; the failure itself is on standard error.
      {"refusal_after_line_ends",
       [](Reporter& r) { r.show_failure("\n!Cannot open logfile L: gone.\n"); }, "\n",
       "!Cannot open logfile L: gone.\n"},
      {"refusal_of_two_lines",
       [](Reporter& r) {
         r.show_failure("Bad argument for switch \"-KM\"\n, please perform RTFM\n");
       },
       "", "Bad argument for switch \"-KM\"\n, please perform RTFM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.console.set_output_is_terminal(true);
    c.act(host.report);
    EXPECT_EQ(host.console.standard_output(), c.standard_output);
    EXPECT_EQ(host.console.alerts(), c.standard_error);
  }
}

// A log that fails is told like any other failure: on standard error, once.
TEST(ReporterStreams, ALogThatFailsIsToldOnStandardErrorOnce) {
  LoggedRun r;
  r.host.faults.arm(FaultFileSystem::Fault::kDiskFull, 1);
  r.host.report.report("a line", false, LogLevel::kDetail);
  r.host.report.close_log();
  r.host.report.report("after", true, LogLevel::kDetail);
  EXPECT_EQ(r.host.console.alerts(), "! Error writing log /pelkaro.log: injected fault.\n");
  EXPECT_EQ(r.host.console.standard_output(), "\r\r: after\n");
}

// The names the phases carry are upper-cased; a line about a file's failure
// names the file as the sysop typed it, or as the program formed it beside
// a typed name, with '/' between the parts the program joined.
TEST(ReporterTypedNames, NameTheFileAsTypedOrAsFormedBesideATypedName) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"/SRV/BBS/HAMM.DEF", "/srv/bbs/hamm.def"},                // typed
      {"/SRV/BBS/HAMM.$$M", "/srv/bbs/HAMM.$$M"},                // formed beside it
      {"/SRV/BBS/HAMM.123", "/srv/bbs/HAMM.123"},                // the archive
      {"/SRV/BBS/USERS/HAMMU.DEF", "/srv/bbs/Users/hammu.def"},  // the longest typed part wins
      {"/SRV/BBS/USERS/HAMMU.$$U", "/srv/bbs/Users/HAMMU.$$U"},
      {"/TMP/WORK\\PELKARO.$$M", "/tmp/Work/PELKARO.$$M"},  // in the work directory
      {"/TMP/WORKS/X", "/tmp/WORKS/X"},                     // WORK is no part of WORKS; /TMP/ is
      {"/SRV/BBSX/HAMM.DEF", "/SRV/BBSX/HAMM.DEF"},
      {"OTHER.DEF", "OTHER.DEF"},  // never typed
      {"/SRV/BBS", "/SRV/BBS"},    // the directory without its separator was never typed
  };
  TestHost host;
  host.console.set_output_is_terminal(true);
  host.report.name_typed_as("/SRV/BBS/HAMM.DEF", "/srv/bbs/hamm.def");
  host.report.name_typed_as("/SRV/BBS/USERS/HAMMU.DEF", "/srv/bbs/Users/hammu.def");
  host.report.name_typed_as("/TMP/WORK", "/tmp/Work");
  for (const Case& c : cases) EXPECT_EQ(host.report.typed_name(c.name), c.shown) << c.name;

  // A name typed again in another case: the last form typed is the one shown.
  host.report.name_typed_as("/SRV/BBS/HAMM.DEF", "/SRV/bbs/Hamm.def");
  EXPECT_EQ(host.report.typed_name("/SRV/BBS/HAMM.DEF"), "/SRV/bbs/Hamm.def");
  // Not the same name: kept out.
  host.report.name_typed_as("/A.DEF", "/a.def.old");
  EXPECT_EQ(host.report.typed_name("/A.DEF"), "/A.DEF");
}

// Through the command line: the error line names the path typed, the
// host's own "Processing" line keeps the upper-cased name.
TEST(ReporterTypedNames, AnErrorLineOfARunNamesThePathTyped) {
  TestHost host;
  host.console.set_output_is_terminal(true);
  EXPECT_EQ(host.run({"-m", "/srv/Bbs/hamm.def", "-km", "60"}), 3);
  EXPECT_EQ(host.console.alerts(), "! Error opening /srv/Bbs/hamm.def: no such file.\n");
  EXPECT_NE(host.console.standard_output().find("\r: Processing /SRV/BBS/HAMM.DEF.\n"),
            std::string::npos)
      << host.console.standard_output();
}

}  // namespace
}  // namespace pelkaro
