/*
 * Feeds lists of words to parse_command_line and checks what it hands back: the options, the logs
 * in their order and the failure that stopped it. In these tests the parser itself prints nothing
 * and opens no log. A refused line is made visible by passing its failure to report_failure, its
 * exit code comes from exit_code_of, and the log files are made by open_logs afterwards.
 * option_value, which reads one number, and requested, which looks for help and version words, are
 * tested directly.
 */
#include "program/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/exit_codes.h"
#include "program/failure_table.h"
#include "program/run_sequence.h"
#include "support/case_names.h"
#include "support/test_host.h"

namespace pelkaro {
namespace {

// `expected` holds a full set of options, so an option that changes a field it should leave alone
// fails the case as well.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  RunOptions expected;
  // The cases below leave this at its default, so each of them also demands a silent parse.
  std::string console = "";  // what the parse says: only the words it skips
};

// Starts from the defaults and lets `set` change what a case is about. The lambdas passed in
// capture nothing, which is what lets them convert to a plain function pointer.
RunOptions with(void (*set)(RunOptions&)) {
  RunOptions o;
  set(o);
  return o;
}

class ParseCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, FillsRunOptions) {
  TestHost host;
  CommandLine line = parse_command_line(GetParam().args, host.platform.fs, host.report);
  EXPECT_FALSE(line.failure.failed()) << line.failure.status.text();
  const RunOptions& got = line.options;
  const RunOptions& want = GetParam().expected;
  // Compared one by one so that a failure names the field. log_file_name is not among them;
  // KeepsEveryLogInItsOrderAndOpensNone checks it.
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
        ParseCase{"defaults_when_nothing_is_given", {}, RunOptions{}},
        ParseCase{"every_word",
                  {"-m", "tennism.def", "-km", "60", "-mm", "200", "-r", "-s", "-pip", "-fix", "-u",
                   "tennisu.def", "-ku", "90", "-xu", "10", "-q", "-w", "e:\\tmp\\"},
                  with([](RunOptions& o) {
                    // The names of the two data files and of the work directory come out in upper
                    // case; log names keep the case they were typed in.
                    o.msg_file_name = "TENNISM.DEF";
                    o.user_file_name = "TENNISU.DEF";
                    o.max_msg_age = 60;
                    o.max_msgs = 200;
                    // Kept apart from the number itself: -mm sets it, while a line with -km alone
                    // leaves it unset.
                    o.max_msgs_given = true;
                    o.max_idle_days = 90;
                    o.exempt_level = 10;
                    o.renumber = o.save_old = o.pack_in_place = o.fix = o.quiet = true;
                    // -km asks for the message phase and -ku for the user phase. Naming a file
                    // with -m or -u does not, as later cases show.
                    o.msg_phase_wanted = o.user_phase_wanted = true;
                    o.work_dir = "E:\\TMP";
                    o.work_dir_given = true;
                  })},
        ParseCase{"lower_and_mixed_case_words", {"-Km", "7", "-PiP", "-r"}, with([](RunOptions& o) {
                    o.max_msg_age = 7;
                    // -r and -pip ask for no phase by themselves; the message phase comes from -km
                    // here.
                    o.msg_phase_wanted = o.pack_in_place = o.renumber = true;
                  })},
        ParseCase{"dry_run_and_check_in_any_case", {"-N", "-Check"}, with([](RunOptions& o) {
                    // Neither word asks for a phase, so both phase flags keep their defaults.
                    o.dry_run = o.check = true;
                  })},
        ParseCase{"value_consumed_even_when_it_looks_like_an_option",
                  {"-M", "-R"},
                  with([](RunOptions& o) { o.msg_file_name = "-R"; })},
        ParseCase{"signed_numbers_at_the_ends_of_their_ranges",
                  {"-km", "+1", "-mm", "32767", "-ku", " \t+12 ", "-xu", "-32768"},
                  with([](RunOptions& o) {
                    // A leading plus is taken, and so are the blanks and the tab around +12 below.
                    o.max_msg_age = 1;
                    o.max_msgs = 32767;
                    o.max_msgs_given = true;
                    o.max_idle_days = 12;
                    // The security level reaches down to the lowest sixteen-bit number, where the
                    // counts stop at 1.
                    o.exempt_level = -32768;
                    o.msg_phase_wanted = o.user_phase_wanted = true;
                  })},
        ParseCase{"a_security_level_of_minus_zero_is_zero", {"-xu", "-0"}, with([](RunOptions& o) {
                    // Taken here because zero is a valid level; the same text is refused for -mm,
                    // whose lowest value is 1.
                    o.exempt_level = 0;
                  })},
        ParseCase{"later_option_overwrites",
                  {"-m", "a", "-m", "b", "-km", "1", "-km", "2"},
                  with([](RunOptions& o) {
                    // For a name as for a number the last one given counts: "b" replaces "a" and 2
                    // replaces 1.
                    o.msg_file_name = "B";
                    o.max_msg_age = 2;
                    o.msg_phase_wanted = true;
                  })},
        ParseCase{"u_without_ku_starts_nothing", {"-u", "users", "-r"}, with([](RunOptions& o) {
                    // The users file is named but -ku is absent, so user_phase_wanted stays unset.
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
                    // One of the two slashes goes and the other stays: /srv/tmp// becomes
                    // /SRV/TMP/.
                    o.work_dir = "/SRV/TMP/";
                    o.work_dir_given = true;
                  })},
        ParseCase{
            "work_dir_two_backslashes_keep_one", {"-w", "c:\\work\\\\"}, with([](RunOptions& o) {
              // The literal stands for c:\work\\, with two separators at its end, of which one is
              // dropped.
              o.work_dir = "C:\\WORK\\";
              o.work_dir_given = true;
            })},
        ParseCase{"pip_with_w_keeps_both_until_the_run_sequence",
                  {"-pip", "-w", "tmp"},
                  with([](RunOptions& o) {
                    // The parser does not choose between the two options: both reach the caller as
                    // they were given.
                    o.pack_in_place = true;
                    o.work_dir = "TMP";
                    o.work_dir_given = true;
                  })}),
    RowName());

TEST(ParseCommandLineErrors, MissingValueNamesTheUpperCasedWordAndSaysNothingYet) {
  // The words that take a value, in mixed case. Each is put last on the line below, so that
  // nothing follows it.
  for (const char* word : {"-km", "-m", "-Mm", "-u", "-ku", "-xu", "-l", "-w"}) {
    SCOPED_TRACE(word);
    TestHost host;
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    // When the word is -l itself, the earlier /run.log is still the only log expected: the one
    // without a name adds nothing to the list.
    const CommandLine line =
        parse_command_line({"-l", "/run.log", "-r", word}, host.platform.fs, host.report);
    EXPECT_EQ(line.failure.step, FailedStep::kMissingValue);
    EXPECT_EQ(line.failure.detail, upper);
    EXPECT_EQ(line.logs, std::vector<std::string>{"/run.log"}) << "the -l before it is kept";
    EXPECT_EQ(host.console.output(), "") << "the run says it, once the logs before it are open";
    EXPECT_TRUE(host.mem.all_files().empty());
    // The options go along with the failure although the line was refused; they hold what was read
    // up to that word.
    report_failure(line.failure, line.options, host.report);
    EXPECT_EQ(host.console.alerts(),
              "Bad argument for switch \"" + upper + "\"\n, please perform RTFM\n");
    EXPECT_EQ(exit_code_of(line.failure), kExitBadArgumentOrMemory);
  }
}

// The parser opens nothing: every -l is kept in its order for the run to
// open, the last one as the run's log name.
TEST(ParseCommandLineLog, KeepsEveryLogInItsOrderAndOpensNone) {
  TestHost host;
  const CommandLine line = parse_command_line({"-l", "/first.log", "-r", "-l", "/Second.Log"},
                                              host.platform.fs, host.report);
  EXPECT_FALSE(line.failure.failed()) << line.failure.status.text();
  EXPECT_EQ(line.logs, (std::vector<std::string>{"/first.log", "/Second.Log"}));
  // The last -l wins here, while `logs` above keeps both. Its capitals are kept, unlike those of
  // the data files.
  EXPECT_EQ(line.options.log_file_name, std::optional<std::string>("/Second.Log"));
  EXPECT_FALSE(host.report.log_is_open());
  EXPECT_TRUE(host.mem.all_files().empty());
  EXPECT_EQ(host.console.output(), "");
}

TEST(OptionValue, TakesWholeNumbersInSixteenBitsOnly) {
  struct Case {
    const char* text;
    // Empty when the text is refused, which keeps a refusal apart from a true 0 such as that of
    // "-0".
    std::optional<int16_t> value;
  };
  // Values just outside the range must not wrap: cut to sixteen bits, 65537 would pass as 1 and
  // 40000 as -25536. Blanks are allowed around the number but not inside it, and a sign needs
  // digits after it.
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
  // Each line has its -l before the bad word, or as the bad word, so a parser that opened logs on
  // the way would leave a file behind. Two lines also end in -km without a value: the expected
  // message is about the earlier word, so parsing stops at the first trouble.
  const Case cases[] = {
      {{"-l", "/x.log", "-km", "sixty"},
       "! Bad value \"sixty\" for switch \"-KM\": a whole number from 1 to 32767 is "
       "needed.\n"},
      {{"-l", "/x.log", "-m", "a", "-mm", "40000", "-km"},
       "! Bad value \"40000\" for switch \"-MM\": a whole number from 1 to 32767 is "
       "needed.\n"},
      {{"-l", "/x.log", "-xu", "40000"},
       "! Bad value \"40000\" for switch \"-XU\": a whole number from -32768 to 32767 is "
       "needed.\n"},
      {{"-l", "/x.log", "-m", ""}, "! Bad value \"\" for switch \"-M\": a file name is needed.\n"},
      {{"-l", "/x.log", "-W", ""},
       "! Bad value \"\" for switch \"-W\": a directory name is needed.\n"},
      {{"-l", ""}, "! Bad value \"\" for switch \"-L\": a file name is needed.\n"},
      // A word that is no option: a DOS switch, a value glued to its word, a
      // typo, a stray value. Refused, so that no phase runs short of a word.
      {{"-l", "/x.log", "/m", "X.DEF"},
       "! /m is no option: nothing done (pelkaro -h lists the options).\n"},
      {{"-l", "/x.log", "-km60", "-M", "x"},
       "! -km60 is no option: nothing done (pelkaro -h lists the options).\n"},
      {{"-l", "/x.log", "-m", "x", "-r", "-u", "u", "-kuu", "90"},
       "! -kuu is no option: nothing done (pelkaro -h lists the options).\n"},
      {{"-l", "/x.log", "-mm", "5", "6"},
       "! 6 is no option: nothing done (pelkaro -h lists the options).\n"},
      {{"-l", "/x.log", "--r", "-km"},
       "! --r is no option: nothing done (pelkaro -h lists the options).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestHost host;
    const CommandLine line = parse_command_line(c.args, host.platform.fs, host.report);
    // The table mixes both kinds of refusal, and the text compared below tells which one a case
    // got.
    EXPECT_TRUE(line.failure.step == FailedStep::kNoOption ||
                line.failure.step == FailedStep::kBadValue);
    EXPECT_EQ(exit_code_of(line.failure), kExitBadArgumentOrMemory);
    EXPECT_EQ(host.console.output(), "") << "the parser says nothing itself";
    report_failure(line.failure, line.options, host.report);
    EXPECT_EQ(host.console.standard_output(), "") << "off a terminal no line start is written";
    EXPECT_EQ(host.console.output(), c.line);
    // The same text is expected from output() and from alerts(), while standard_output() is empty:
    // the line goes out as an alert and not as ordinary output.
    EXPECT_EQ(host.console.alerts(), c.line);
    EXPECT_TRUE(host.mem.all_files().empty()) << "no log opened";
  }
}

// A count of days or messages of 0 or less would empty the conference or
// the users file: refused like any other bad value, before the log opens.
TEST(ParseCommandLineErrors, CountsTakeOneTo32767AndTheSecurityLevelAnySixteenBitNumber) {
  struct Case {
    const char* word;
    const char* value;
    bool takes;
  };
  // Both sides of each limit: 1 and 32767 pass as counts while 0 and 32768 do not, and -32768
  // passes as a level while -32769 does not. "-0" counts as zero and is refused for -Mm.
  const Case cases[] = {
      {"-km", "1", true},       {"-km", "0", false},      {"-km", "-1", false},
      {"-km", "32767", true},   {"-km", "32768", false},  {"-mm", "0", false},
      {"-mm", "-3", false},     {"-mm", " +1 ", true},    {"-Mm", "-0", false},
      {"-ku", "0", false},      {"-ku", "-32768", false}, {"-ku", "1", true},
      {"-km", "5x", false},     {"-xu", "0", true},       {"-xu", "-32768", true},
      {"-xu", "-32769", false}, {"-xu", "32767", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " \"" + c.value + "\"");
    TestHost host;
    const CommandLine line =
        parse_command_line({"-l", "/x.log", c.word, c.value}, host.platform.fs, host.report);
    if (c.takes) {
      EXPECT_FALSE(line.failure.failed()) << line.failure.status.text();
      EXPECT_EQ(line.logs, std::vector<std::string>{"/x.log"});
      // The checks that follow are for refused values; a value that is taken has no message to
      // compare.
      continue;
    }
    std::string upper = c.word;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    // The message states the range of its own option, and of the words in the table only -xu has
    // the wide one.
    const std::string range = upper == "-XU" ? "-32768 to 32767" : "1 to 32767";
    EXPECT_EQ(line.failure.step, FailedStep::kBadValue);
    report_failure(line.failure, line.options, host.report);
    EXPECT_EQ(host.console.alerts(), std::string("! Bad value \"") + c.value + "\" for switch \"" +
                                         upper + "\": a whole number from " + range +
                                         " is needed.\n");
    EXPECT_TRUE(host.mem.all_files().empty()) << "no log opened";
  }
}

// A log that is one of the run's data files would append its lines into
// it: refused like a bad value, with nothing opened, in every kind of run.
TEST(ParseCommandLineErrors, ALogThatIsADataFileOfTheRunIsABadValue) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* needed;  // empty: the log opens
  };
  // TestHost's clock stands at 5 January 1992: the archive of -s is .004.
  const Case cases[] = {
      {"the_message_file",
       {"-l", "/bbs/TENNISM.DEF", "-m", "/bbs/tennism.def", "-r"},
       "the message file"},
      {"the_message_file_named_later",
       {"-m", "/bbs/X.DEF", "-l", "/bbs/TENNISM.DEF", "-m", "/bbs/TENNISM.DEF", "-km", "9"},
       "the message file"},
      {"the_message_file_through_a_link",
       {"-l", "/bbs/LOG", "-m", "/bbs/TENNISM.DEF", "-r"},
       "the message file"},
      {"the_message_file_in_a_dry_run",
       {"-n", "-l", "/bbs/TENNISM.DEF", "-m", "/bbs/TENNISM.DEF"},
       "the message file"},
      {"the_message_file_in_a_check",
       {"-check", "-m", "/bbs/TENNISM.DEF", "-l", "/bbs/TENNISM.DEF"},
       "the message file"},
      {"the_users_file",
       {"-m", "/bbs/TENNISM.DEF", "-u", "/bbs/TENNISU.DEF", "-l", "/bbs/TENNISU.DEF"},
       "the users file"},
      {"the_users_file_not_yet_there",
       {"-u", "/bbs/NEWU.DEF", "-l", "/bbs/NEWU.DEF"},
       "the users file"},
      {"todays_archive_not_yet_there",
       {"-m", "/bbs/TENNISM.DEF", "-km", "9", "-s", "-l", "/bbs/TENNISM.004"},
       "the archive"},
      {"an_old_archive_is_no_file_of_this_run",
       {"-m", "/bbs/TENNISM.DEF", "-km", "9", "-s", "-l", "/bbs/TENNISM.003"},
       ""},
      {"the_archive_name_without_s",
       {"-m", "/bbs/TENNISM.DEF", "-km", "9", "-l", "/bbs/TENNISM.004"},
       ""},
      {"another_file",
       {"-m", "/bbs/TENNISM.DEF", "-u", "/bbs/TENNISU.DEF", "-l", "/bbs/PELKARO.LOG"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.mem.add_file("/bbs/TENNISM.DEF", bytes_of("messages"));
    host.mem.add_file("/bbs/TENNISU.DEF", bytes_of("users"));
    host.mem.add_symlink("/bbs/LOG", "/bbs/TENNISM.DEF");
    // Taken after the setup and before the parse, so that any file made on the way shows as a
    // difference.
    const std::vector<std::string> before = host.mem.all_files();
    const CommandLine line = parse_command_line(c.args, host.platform.fs, host.report);
    // An empty text marks a log that is allowed, and such a case is finished inside this branch.
    if (*c.needed == 0) {
      EXPECT_FALSE(line.failure.failed()) << line.failure.status.text();
      EXPECT_EQ(host.mem.all_files(), before) << "the parser opens nothing";
      open_logs(line, host.platform.fs, host.report);
      host.report.close_log();
      // The allowed names are not among the files set up above, so opening the log adds exactly
      // one.
      EXPECT_EQ(host.mem.all_files().size(), before.size() + 1) << "the run made the log";
      continue;
    }
    // Each case has one -l, and the word after it is the name that the message must quote as it
    // was typed.
    const size_t l = std::find(c.args.begin(), c.args.end(), "-l") - c.args.begin();
    EXPECT_EQ(line.failure.step, FailedStep::kBadValue);
    report_failure(line.failure, line.options, host.report);
    EXPECT_EQ(host.console.alerts(), "! Bad value \"" + c.args[l + 1] +
                                         "\" for switch \"-L\": a file other than " + c.needed +
                                         " is needed.\n");
    EXPECT_EQ(host.mem.all_files(), before);
    // The contents are compared as well as the names: lines appended to a data file would not
    // change the list of files.
    EXPECT_EQ(host.mem.contents("/bbs/TENNISM.DEF"), bytes_of("messages"));
    EXPECT_EQ(host.mem.contents("/bbs/TENNISU.DEF"), bytes_of("users"));
  }
}

TEST(Requested, HelpAndVersionWordsInAnyPlaceAndCase) {
  EXPECT_EQ(requested({"-m", "x", "-H"}), Request::kHelp);
  EXPECT_EQ(requested({"-?"}), Request::kHelp);
  // Help is the answer when both words are given, here with the help word first.
  EXPECT_EQ(requested({"--Help", "--version"}), Request::kHelp);
  EXPECT_EQ(requested({"--VERSION"}), Request::kVersion);
  EXPECT_EQ(requested({"-m", "x", "-km", "60"}), Request::kRun);
  // The long word needs two dashes; with one it does not count as a request for help.
  EXPECT_EQ(requested({"-help"}), Request::kRun);
  // -m takes the next word as its file name, so the search has to step over values as the parser
  // does.
  EXPECT_EQ(requested({"-m", "-h", "-km", "60"}), Request::kRun) << "a value is no option";
}

}  // namespace
}  // namespace pelkaro
