#include "program/command_line.h"

#include <gtest/gtest.h>

#include "support/test_host.h"

namespace pelkaro {
namespace {

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  RunOptions expected;
  std::string console = "";  // what the parse says: only the words it skips
};

RunOptions with(void (*set)(RunOptions&)) {
  RunOptions o;
  set(o);
  return o;
}

class ParseCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, FillsRunOptions) {
  TestHost host;
  CommandLine line = parse_command_line(GetParam().args, host.platform.fs, host.report);
  EXPECT_EQ(line.outcome, CommandLine::Outcome::kComplete);
  const RunOptions& got = line.options;
  const RunOptions& want = GetParam().expected;
  EXPECT_EQ(got.msg_file_name, want.msg_file_name);
  EXPECT_EQ(got.user_file_name, want.user_file_name);
  EXPECT_EQ(got.work_dir, want.work_dir);
  EXPECT_EQ(got.work_dir_given, want.work_dir_given);
  EXPECT_EQ(got.max_msg_age, want.max_msg_age);
  EXPECT_EQ(got.max_msgs, want.max_msgs);
  EXPECT_EQ(got.max_msgs_given, want.max_msgs_given);
  EXPECT_EQ(got.max_idle_days, want.max_idle_days);
  EXPECT_EQ(got.exempt_level, want.exempt_level);
  EXPECT_EQ(got.renumber, want.renumber);
  EXPECT_EQ(got.save_old, want.save_old);
  EXPECT_EQ(got.pack_in_place, want.pack_in_place);
  EXPECT_EQ(got.fix, want.fix);
  EXPECT_EQ(got.quiet, want.quiet);
  EXPECT_EQ(got.dry_run, want.dry_run);
  EXPECT_EQ(got.check, want.check);
  EXPECT_EQ(got.msg_phase_wanted, want.msg_phase_wanted);
  EXPECT_EQ(got.user_phase_wanted, want.user_phase_wanted);
  EXPECT_EQ(host.console.output(), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLine,
    testing::Values(
        ParseCase{"defaults_when_nothing_matches",
                  {"/m", "X.DEF", "-m5", "--r"},
                  RunOptions{},
                  "\r! /m is no option: skipped.\n\r! X.DEF is no option: skipped.\n"
                  "\r! -m5 is no option: skipped.\n\r! --r is no option: skipped.\n"},
        ParseCase{"every_word",
                  {"-m", "tennism.def", "-km", "60", "-mm", "200", "-r", "-s", "-pip", "-fix", "-u",
                   "tennisu.def", "-ku", "90", "-xu", "10", "-q", "-w", "e:\\tmp\\"},
                  with([](RunOptions& o) {
                    o.msg_file_name = "TENNISM.DEF";
                    o.user_file_name = "TENNISU.DEF";
                    o.max_msg_age = 60;
                    o.max_msgs = 200;
                    o.max_msgs_given = true;
                    o.max_idle_days = 90;
                    o.exempt_level = 10;
                    o.renumber = o.save_old = o.pack_in_place = o.fix = o.quiet = true;
                    o.msg_phase_wanted = o.user_phase_wanted = true;
                    o.work_dir = "E:\\TMP";
                    o.work_dir_given = true;
                  })},
        ParseCase{"lower_and_mixed_case_words", {"-Km", "7", "-PiP", "-r"}, with([](RunOptions& o) {
                    o.max_msg_age = 7;
                    o.msg_phase_wanted = o.pack_in_place = o.renumber = true;
                  })},
        ParseCase{"dry_run_and_check_in_any_case", {"-N", "-Check"}, with([](RunOptions& o) {
                    o.dry_run = o.check = true;
                  })},
        ParseCase{"value_consumed_even_when_it_looks_like_an_option",
                  {"-M", "-R"},
                  with([](RunOptions& o) { o.msg_file_name = "-R"; })},
        ParseCase{"zero_negative_and_signed_numbers_keep_their_meaning",
                  {"-km", "0", "-mm", "-5", "-ku", " \t+12 ", "-xu", "-0"},
                  with([](RunOptions& o) {
                    o.max_msg_age = 0;
                    o.max_msgs = -5;
                    o.max_msgs_given = true;
                    o.max_idle_days = 12;
                    o.exempt_level = 0;
                    o.msg_phase_wanted = o.user_phase_wanted = true;
                  })},
        ParseCase{"later_option_overwrites",
                  {"-m", "a", "-m", "b", "-km", "1", "-km", "2"},
                  with([](RunOptions& o) {
                    o.msg_file_name = "B";
                    o.max_msg_age = 2;
                    o.msg_phase_wanted = true;
                  })},
        ParseCase{"u_without_ku_starts_nothing", {"-u", "users", "-r"}, with([](RunOptions& o) {
                    o.user_file_name = "USERS";
                    o.renumber = true;
                  })},
        ParseCase{
            "work_dir_drive_letter_loses_its_backslash", {"-w", "e:\\"}, with([](RunOptions& o) {
              o.work_dir = "E:";
              o.work_dir_given = true;
            })},
        ParseCase{"work_dir_loses_only_one_trailing_separator",
                  {"-w", "/srv/tmp//"},
                  with([](RunOptions& o) {
                    o.work_dir = "/SRV/TMP/";
                    o.work_dir_given = true;
                  })},
        ParseCase{
            "work_dir_two_backslashes_keep_one", {"-w", "c:\\work\\\\"}, with([](RunOptions& o) {
              o.work_dir = "C:\\WORK\\";
              o.work_dir_given = true;
            })},
        ParseCase{"pip_with_w_keeps_both_until_the_run_sequence",
                  {"-pip", "-w", "tmp"},
                  with([](RunOptions& o) {
                    o.pack_in_place = true;
                    o.work_dir = "TMP";
                    o.work_dir_given = true;
                  })},
        ParseCase{"glued_value_is_no_option",
                  {"-km60", "-M", "x"},
                  with([](RunOptions& o) { o.msg_file_name = "X"; }),
                  "\r! -km60 is no option: skipped.\n"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParseCommandLineErrors, MissingValueNamesTheUpperCasedWordAndEndsWithCode2) {
  for (const char* word : {"-km", "-m", "-Mm", "-u", "-ku", "-xu", "-l", "-w"}) {
    SCOPED_TRACE(word);
    TestHost host;
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(parse_command_line({"-r", word}, host.platform.fs, host.report).outcome,
              CommandLine::Outcome::kMissingValue);
    EXPECT_EQ(host.console.output(),
              "Bad argument for switch \"" + upper + "\"\n, please perform RTFM\n");
  }
}

TEST(ParseCommandLineLog, TwoLogsSendTheRunToTheLastOne) {
  TestHost host;
  parse_command_line({"-l", "/first.log", "-l", "/Second.Log"}, host.platform.fs, host.report);
  host.report.report("after", false, LogLevel::kSummary);
  host.report.close_log();
  EXPECT_EQ(host.file_text("/first.log"), "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n");
  EXPECT_EQ(host.file_text("/Second.Log"),
            "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n"
            "  05 Jan 12:00:00 PKRO after\r\n");
}

TEST(ParseCommandLineLog, SecondLogThatCannotOpenLeavesNoLog) {
  TestHost host;
  parse_command_line({"-l", "/first.log", "-l", "/missing/dir/x.log"}, host.platform.fs,
                     host.report);
  host.report.report("after", false, LogLevel::kSummary);
  host.report.close_log();
  EXPECT_EQ(host.console.output(),
            "\n!Cannot open logfile /missing/dir/x.log: no such directory.\n");
  EXPECT_EQ(host.console.alerts(), "!Cannot open logfile /missing/dir/x.log: no such directory.\n");
  EXPECT_EQ(host.file_text("/first.log"), "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n");
}

TEST(ParseCommandLineLog, DryRunOrCheckAnywhereOpensNoLog) {
  for (const char* word : {"-n", "-CHECK"}) {
    TestHost host;
    const CommandLine line =
        parse_command_line({"-l", "/run.log", "-x", word}, host.platform.fs, host.report);
    EXPECT_EQ(line.options.log_file_name, std::optional<std::string>("/run.log")) << word;
    EXPECT_FALSE(host.report.log_is_open()) << word;
    EXPECT_TRUE(host.mem.all_files().empty()) << word << ": no file made";
  }
}

TEST(OptionValue, TakesWholeNumbersInSixteenBitsOnly) {
  struct Case {
    const char* text;
    std::optional<int16_t> value;
  };
  const Case cases[] = {
      {"60", 60},       {"\t+12", 12},       {" 7", 7},     {"7 \t", 7},   {"-0", 0},
      {"32767", 32767}, {"-32768", -32768},  {"0007", 7},   {"32768", {}}, {"-32769", {}},
      {"65537", {}},    {"40000", {}},       {"sixty", {}}, {"12abc", {}}, {"1e3", {}},
      {"", {}},         {"  ", {}},          {"+", {}},     {"-", {}},     {"1 2", {}},
      {"+-1", {}},      {"99999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(option_value(c.text), c.value);
  }
}

TEST(ParseCommandLineErrors, ABadValueIsToldBeforeAnyLogIsOpened) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"-l", "/x.log", "-km", "sixty"},
       "! Bad value \"sixty\" for switch \"-KM\": a whole number from -32768 to 32767 is "
       "needed.\n"},
      {{"-l", "/x.log", "-m", "a", "-mm", "40000", "-km"},
       "! Bad value \"40000\" for switch \"-MM\": a whole number from -32768 to 32767 is "
       "needed.\n"},
      {{"-l", "/x.log", "-m", ""}, "! Bad value \"\" for switch \"-M\": a file name is needed.\n"},
      {{"-l", "/x.log", "-W", ""},
       "! Bad value \"\" for switch \"-W\": a directory name is needed.\n"},
      {{"-l", ""}, "! Bad value \"\" for switch \"-L\": a file name is needed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestHost host;
    EXPECT_EQ(parse_command_line(c.args, host.platform.fs, host.report).outcome,
              CommandLine::Outcome::kBadValue);
    EXPECT_EQ(host.console.output(), std::string("\r") + c.line);
    EXPECT_EQ(host.console.alerts(), c.line);
    EXPECT_TRUE(host.mem.all_files().empty()) << "no log opened";
  }
}

TEST(ParseCommandLineLog, WordsSkippedBeforeTheLogOpensAreLoggedAfterItsBeginLine) {
  TestHost host;
  parse_command_line({"-kmm", "5", "-l", "/run.log", "-x"}, host.platform.fs, host.report);
  host.report.close_log();
  EXPECT_EQ(host.console.output(),
            "\r! -kmm is no option: skipped.\n\r! 5 is no option: skipped.\n"
            "\r! -x is no option: skipped.\n");
  EXPECT_EQ(host.file_text("/run.log"),
            "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n"
            "! 05 Jan 12:00:00 PKRO -kmm is no option: skipped.\r\n"
            "! 05 Jan 12:00:00 PKRO 5 is no option: skipped.\r\n"
            "! 05 Jan 12:00:00 PKRO -x is no option: skipped.\r\n");
}

TEST(Requested, HelpAndVersionWordsInAnyPlaceAndCase) {
  EXPECT_EQ(requested({"-m", "x", "-H"}), Request::kHelp);
  EXPECT_EQ(requested({"-?"}), Request::kHelp);
  EXPECT_EQ(requested({"--Help", "--version"}), Request::kHelp);
  EXPECT_EQ(requested({"--VERSION"}), Request::kVersion);
  EXPECT_EQ(requested({"-m", "x", "-km", "60"}), Request::kRun);
  EXPECT_EQ(requested({"-help"}), Request::kRun);
  EXPECT_EQ(requested({"-m", "-h", "-km", "60"}), Request::kRun) << "a value is no option";
}

}  // namespace
}  // namespace pelkaro
