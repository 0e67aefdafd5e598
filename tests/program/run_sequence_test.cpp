/*
 * Runs the program from command line to exit code against a host that lives in memory, and pins
 * what the user gets: the code, the console text, the log and the bytes of the data files. A test
 * first prepares its TestHost (files, scripted keys, a memory limit, failing listings), then hands
 * it a command line and compares. The OpenLogs tests stop earlier: they parse the line, open the
 * logs and look at the reporter. The host's clock stands at 5 January 1992, 12:00:00, which fixes
 * the log's stamps and the age of messages and users.
 */
#include "program/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msgfile/index.h"
#include "msgfile/records.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

// Compared byte for byte with what a run without arguments prints, so a change of wording or
// spacing in the program must be made here too. The carriage return before "Some Examples" sends
// the cursor back to the start of the prompt's line, where the heading is written over it.
const char kUsageThenExamples[] =
    "Usage: PELKARO [options]\n\nOptions are:\n\n"
    " -w  workdir   drive\\path to be used as workdir, preferably a VDISK.\n"
    " -l  logfile   the name of the logfile to use.\n"
    " -m  msgfile   the name of the msgfile to process.\n"
    " -km N         maximum age of msgs (n = 1...32767).\n"
    " -mm N         maximum number of msgs that will be left in the msgfile after\n"
    "               processing is done (n = 1...999).\n"
    " -r            renumber msgs in msgsfile. Requires usrfile too!\n"
    " -pip          Pack in place, do not use temporary file.\n"
    " -s            Save old messages to a file XXXX.NNN, where XXXX is the name of\n"
    "               conference and NNN is the current daynumber.\n"
    " -u usrfile    name of usrfile to process.\n"
    " -ku N         days of inactivity before user is deleted (n = 1...32767).\n"
    " -xu N         user level exempted from cleanup (n = 1...32767).\n"
    " -q            quiet, minimum progress indication. Runs faster.\n"
    " -fix          repair message file's HEADER & NODE records.\n"
    " -n            dry run: show what the run would do, write nothing.\n"
    " -check        health check: report every problem found, write nothing.\n"
    " -report file  append a record of the run (one line of JSON) to file.\n"
    " -bak          keep the replaced msgfile and usrfile, for -undo.\n"
    " -undo         put back the files as they were before the last -bak run.\n"
    "Press any key to continue..."
    "\rSome Examples:           \n"
    "PELKARO -w E:\\ -m MESSAGES -r -km 60 -mm 200 -r  -u USERS -ku 60 -xu 10\n"
    " Removes killed msgs and all msgs older than 60 days from file MESSAGES.\n"
    " If needed, removes additional msgs untill 200 msgs are left.\n"
    " Renumbers msgs in file MESSAGES, update last msg read for all users. Then\n"
    " cleans USERS file from users that have not logged on for 60 days or more,\n"
    " except users with access level 10 or higher. Uses Drive E:\\ as workdir.\n\n"
    "PELKARO -m IBMPCM.DEF -mm 5000 -q\n"
    " Removes killed msgs and as many additional msgs until a maximum of 500\n"
    " msgs is left in the file IBMPCM.DEF. Runs in quiet mode.\n\n"
    "PELKARO -m TENNISM.DEF -r -u TENNISU.DEF -ku 90 -l PELKARO.LOG\n"
    " Renumbers msgs in the file TENNISM.DEF, adjusts the last msg read pointers\n"
    " in the file TENNISU.DEF. Deletes users that have not logged on for 90 days.\n"
    " Writes activities and deleted users to PELKARO.LOG.\n\n"
    "PELKARO -m TENNISM.DEF -fix\n"
    " Repair header & node records of messages file TENNISM.DEF.\n";

// The host's usage screen waits for a key only where someone reads it and
// can press one: with both the input and the output a terminal.
TEST(RunSequence, WithoutArgumentsShowsUsageAndWaitsForAKeyOnlyOnATerminal) {
  // `input` is what the console has to give and `left_unread` what must remain of it: from "xrest"
  // the wait takes the one key x and leaves "rest", while a run that does not wait leaves all five
  // characters.
  struct Case {
    const char* name;
    bool input_terminal, output_terminal;
    const char* input;
    const char* left_unread;
  };
  const Case cases[] = {
      {"both_terminals_a_key", true, true, "xrest", "rest"},
      {"both_terminals_input_ended", true, true, "", ""},
      {"output_in_a_pipe", true, false, "xrest", "xrest"},
      {"input_from_a_file", false, true, "xrest", "xrest"},
      {"neither", false, false, "xrest", "xrest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    // The console is replaced first and its flags are set after, because the new object brings its
    // own flags along.
    host.console = ScriptedConsole(c.input);
    host.console.set_input_is_terminal(c.input_terminal);
    host.console.set_output_is_terminal(c.output_terminal);
    EXPECT_EQ(host.run({}), 0);
    // Off a terminal the key's prompt is never written: it would stand in
    // front of the examples' first line.
    std::string shown = kUsageThenExamples;
    // 29 is the 28 characters of the prompt plus the carriage return after them; the heading then
    // follows the last option line directly.
    if (!c.output_terminal) shown.erase(shown.find("Press any key to continue...\r"), 29);
    EXPECT_EQ(host.output_after_banner(), shown);
    EXPECT_EQ(host.console.unread(), c.left_unread);
    EXPECT_TRUE(host.mem.all_files().empty());
  }
}

// Every option the command line knows, with the range it checks and its default.
const char* const kHelpOptionLines[] = {
    "  -m MSGFILE      the message file to work on; every phase needs it\n",
    "  -u USRFILE      the users file; the user pass runs only with -ku\n",
    "  -l LOGFILE      append the activity log to LOGFILE (default: no log)\n",
    "  -w WORKDIR      make the temporary files in WORKDIR (default: beside the\n",
    "  -km N           remove the messages more than N days old\n"
    "                  (N = 1...32767; default 32000)\n",
    "  -mm N           then remove the oldest until at most N are left\n"
    "                  (N = 1...32767; default 999; after -fix only when given)\n",
    "  -r              renumber the messages 1, 2, 3 ...;",
    "  -s              append the removed messages to the archive NAME.NNN",
    "  -pip            pack in place:",
    "  -ku N           delete the users who have not logged on for more than\n"
    "                  N days (N = 1...32767; default 32000)\n",
    "  -xu N           keep the users of security level N or higher\n"
    "                  (N = -32768...32767; default 32000)\n",
    "  -fix            rebuild the message file's HEADER and NODE records: asks for\n"
    "                  the node count and the security level, then renumbers\n",
    "  -q              quiet:",
    "  -n              dry run:",
    "  -check          health check:",
    "  -h, -?, --help  show this help and exit\n",
    "      --version   show the version and the licence, and exit\n",
    "\n  0  every phase asked for completed",
    "\n  1  the message file's HEADER record is inconsistent: repair it with -fix\n",
    "\n  2  a word that is no option, an option without its value or with a bad\n"
    "     one, -m and -u naming one file, or no memory for a table\n",
    "\n  3  something asked for did not complete, standard output included: the\n"
    "     lines on standard error say what; the data files are always whole,\n"
    "     old or new\n",
    "\n  4  -check found a problem\n",
    "Lines that report a failure begin with '!' and go to\nstandard error;",
};

// The help of a tool of this system: on standard output, no banner, no key
// awaited (also when both ends are a terminal), every line within 80
// columns, and nothing opened, the log on the same line included.
TEST(RunSequence, HelpWordsPrintTheHelpAloneAndTouchNoFile) {
  for (const char* word : {"-h", "-?", "--help", "-H", "--HELP"}) {
    SCOPED_TRACE(word);
    TestHost host;
    host.console = ScriptedConsole("k");
    host.console.set_output_is_terminal(true);
    // The help word comes after -l and before -km and still wins over both: the log named ahead of
    // it is not opened and no phase starts.
    EXPECT_EQ(host.run({"-l", "/run.log", word, "-km", "60"}), 0);
    const std::string& out = host.console.standard_output();
    // With position 0, rfind can match at the start alone, so this asks whether the output begins
    // with the usage line.
    EXPECT_EQ(out.rfind("Usage: pelkaro [OPTION]...\n", 0), 0u) << out;
    EXPECT_EQ(host.console.alerts(), "");
    // Several of these pieces are cut off before their sentence ends, so the help's wording past
    // that point may change without failing here.
    for (const char* line : kHelpOptionLines) EXPECT_NE(out.find(line), std::string::npos) << line;
    const std::string tail = "\nFull documentation: man pelkaro\n";
    // Guards the subtraction below: the sizes are unsigned, and a shorter output would wrap round
    // to a huge position.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    size_t widest = 0;
    // Measures the bytes between newlines and counts on the output ending with one, as the tail
    // above does. A line of 80 passes, one of 81 fails.
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
      end = out.find('\n', at);
      widest = std::max(widest, end - at);
    }
    EXPECT_LE(widest, 80u);
    EXPECT_EQ(host.console.unread(), "k");
    EXPECT_TRUE(host.mem.all_files().empty()) << "not even the log";
  }
}

TEST(RunSequence, VersionPrintsTheVersionLineAndTheLicence) {
  TestHost host;
  // There is no file x in the host, yet nothing complains about it: --version ends the run before
  // the options around it take effect, and without a banner.
  EXPECT_EQ(host.run({"-m", "x", "--version", "-r"}), 0);
  EXPECT_EQ(host.console.output(),
            "PELKARO v2.01\n"
            "Copyright 2026 The PELKARO developers. Expat licence; there is NO WARRANTY.\n");
  EXPECT_TRUE(host.mem.all_files().empty());
}

TEST(RunSequence, BannerComesFirstOnEveryStart) {
  TestHost host;
  // -q does not silence the banner. The 76 characters compared are the whole of it, both newlines
  // included.
  host.run({"-q"});
  EXPECT_EQ(host.console.output().substr(0, 76),
            "\n     PELKARO v2.01 of Januari 5, 1992 - a maintenance utility for ZOLB-PC.\n");
}

const char kNothingToDo[] =
    "Nothing to do: -km, -mm or -r start the message phase, -ku the user pass, -fix the repair.";

// Reading stops at the first word that is no option, so /km is not mentioned. The log of the -l
// before it is not opened either, unlike with a missing value, where the logs before it are.
TEST(RunSequence, AWordThatIsNoOptionRunsNothingAndEndsWithCode2) {
  TestHost host;
  host.mem.add_file("/X", bytes_of("left alone"));
  EXPECT_EQ(host.run({"-l", "/run.log", "/m", "X", "/km", "3"}), 2);
  EXPECT_EQ(host.output_after_banner(),
            "! /m is no option: nothing done (pelkaro -h lists the options).\n");
  EXPECT_EQ(host.mem.all_files(), std::vector<std::string>{"/X"}) << "no log, no other file";
}

// Having nothing to do is told as an alert, but the code stays 0. Lines in the log end with CR LF,
// and an empty line follows the closing one.
TEST(RunSequence, ARunWithoutAPhaseSaysSoAndCountsItsSeconds) {
  TestHost host;
  EXPECT_EQ(host.run({"-l", "/run.log", "-q"}), 0);
  EXPECT_EQ(host.output_after_banner(),
            "! " + std::string(kNothingToDo) + "\n+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(host.file_text("/run.log"),
            "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n"
            "! 05 Jan 12:00:00 PKRO " +
                std::string(kNothingToDo) +
                "\r\n"
                "+ 05 Jan 12:00:00 PKRO PELKARO v2.01 done in 0 sec.\r\n\r\n");
}

// The log was opened because -l stands before the faulty -km, but the complaint goes to the
// console alone and no closing line follows.
TEST(RunSequence, MissingValueEndsWithCode2AndTheLogHoldsOnlyBegin) {
  TestHost host;
  EXPECT_EQ(host.run({"-l", "/run.log", "-m", "x", "-km"}), 2);
  EXPECT_EQ(host.output_after_banner(), "Bad argument for switch \"-KM\"\n, please perform RTFM\n");
  EXPECT_EQ(host.file_text("/run.log"), "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n");
}

// The logs of -l, opened by the run once the command line is read: each in
// its turn, the last one stays.
CommandLine parsed_and_opened(TestHost& host, const std::vector<std::string>& args) {
  const CommandLine line = parse_command_line(args, host.platform.fs, host.report);
  open_logs(line, host.platform.fs, host.report);
  return line;
}

TEST(OpenLogs, TwoLogsSendTheRunToTheLastOne) {
  TestHost host;
  // Opening the second log ends the first, which keeps its Begin line and gets nothing more. The
  // capitals in /Second.Log are kept in the name of the new file.
  parsed_and_opened(host, {"-l", "/first.log", "-l", "/Second.Log"});
  // The log marks this plain line with two blanks, where a failure has "! " and the Begin and
  // closing lines have "+ ".
  host.report.report("after", false, LogLevel::kSummary);
  host.report.close_log();
  EXPECT_EQ(host.file_text("/first.log"), "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n");
  EXPECT_EQ(host.file_text("/Second.Log"),
            "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n"
            "  05 Jan 12:00:00 PKRO after\r\n");
}

// The run does not fall back to /first.log when the second name fails: that log stays with its
// Begin line, the later line reaches no log, and log_lost() tells so.
TEST(OpenLogs, SecondLogThatCannotOpenLeavesNoLog) {
  TestHost host;
  parsed_and_opened(host, {"-l", "/first.log", "-l", "/missing/dir/x.log"});
  host.report.report("after", false, LogLevel::kSummary);
  host.report.close_log();
  // output() holds both streams and alerts() just standard error. The leading newline is missing
  // from alerts(), so it went to standard output.
  EXPECT_EQ(host.console.output(),
            "\n!Cannot open logfile /missing/dir/x.log: no such directory.\n");
  EXPECT_EQ(host.console.alerts(), "!Cannot open logfile /missing/dir/x.log: no such directory.\n");
  EXPECT_EQ(host.file_text("/first.log"), "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n");
  EXPECT_TRUE(host.report.log_lost());
}

// The word stands after -l and still counts, since the logs are opened once the whole line is
// read. The log's name stays in the options although nothing is opened under it.
TEST(OpenLogs, DryRunOrCheckAnywhereOpensNoLog) {
  for (const char* word : {"-n", "-CHECK"}) {
    TestHost host;
    const CommandLine line = parsed_and_opened(host, {"-l", "/run.log", word});
    EXPECT_EQ(line.options.log_file_name, std::optional<std::string>("/run.log")) << word;
    EXPECT_FALSE(host.report.log_is_open()) << word;
    EXPECT_TRUE(host.mem.all_files().empty()) << word << ": no file made";
  }
}

TEST(OpenLogs, ALinkAsTheLogIsFollowedOnlyWhenTheRunsUserOrRootMadeIt) {
  struct Case {
    uint32_t link_owner;
    bool followed;
  };
  // 1000 is the user the run goes by in this host, 0 is root and 1001 is somebody else. Following
  // the link appends the Begin line to the target; refusing it leaves the target's "theirs" alone
  // and counts as a lost log.
  for (const Case& c : {Case{1000, true}, Case{0, true}, Case{1001, false}}) {
    SCOPED_TRACE(c.link_owner);
    TestHost host;
    host.mem.add_file("/home/other/.profile", bytes_of("theirs"));
    host.mem.add_symlink("/bbs/PELKARO.LOG", "/home/other/.profile");
    host.mem.set_link_owner("/bbs/PELKARO.LOG", c.link_owner);
    parsed_and_opened(host, {"-l", "/bbs/PELKARO.LOG"});
    host.report.close_log();
    const std::string begin = "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n";
    EXPECT_EQ(host.file_text("/home/other/.profile"), c.followed ? "theirs" + begin : "theirs");
    EXPECT_EQ(host.report.log_lost(), !c.followed);
    EXPECT_EQ(host.console.alerts(),
              c.followed ? ""
                         : "!Cannot open logfile /bbs/PELKARO.LOG: a symbolic link that belongs "
                           "to neither this run's user nor root.\n");
  }
}

// The line without a value is said after every log before it was opened:
// a log that cannot be opened is told first.
TEST(RunSequence, MissingValueIsToldAfterTheLogsBeforeIt) {
  TestHost host;
  // A log that fails does not keep the next one from being opened, and the missing value still
  // decides the code, 2.
  EXPECT_EQ(host.run({"-l", "/missing/dir/x.log", "-l", "/run.log", "-km"}), 2);
  EXPECT_EQ(host.output_after_banner(),
            "\n!Cannot open logfile /missing/dir/x.log: no such directory.\n"
            "Bad argument for switch \"-KM\"\n, please perform RTFM\n");
  EXPECT_EQ(host.file_text("/run.log"), "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n");
}

TEST(RunSequence, TablesThatCannotBeHadEndWithCode2) {
  struct Case {
    const char* name;
    size_t memory;
    std::vector<std::string> args;
    const char* line;
  };
  // The third limit is written as a sum so that it follows sizeof(MsgIndexEntry): it covers what
  // is allocated earlier and leaves 1000 bytes, too few for the renumbering table.
  const Case cases[] = {
      {"messages list",
       100,
       {"-l", "/run.log", "-km", "9"},
       "! Error allocating memory for messages list."},
      {"users list",
       20000,
       {"-l", "/run.log", "-ku", "9"},
       "! Error allocating memory for users list."},
      // The slot map and the user buffer fit, the renumbering table does not.
      {"users list, the renumbering table",
       1024 * sizeof(MsgIndexEntry) + 32767 + 256 * 128 + 1000,
       {"-l", "/run.log", "-ku", "9"},
       "! Error allocating memory for users list."},
  };
  // None of these command lines names a data file and the host has none, yet the memory message is
  // the one that comes: the tables are asked for first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.alloc.set_limit(c.memory);
    EXPECT_EQ(host.run(c.args), 2);
    // The text in `line` has a "! " of its own and the reporter puts another before it, so the
    // mark shows twice, in the log with the stamp in between. The run ends there, without a
    // closing line.
    EXPECT_EQ(host.output_after_banner(), std::string("! ") + c.line + "\n");
    EXPECT_EQ(host.file_text("/run.log"),
              std::string("+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n") +
                  "! 05 Jan 12:00:00 PKRO " + c.line + "\r\n");
  }
}

}  // namespace
}  // namespace pelkaro

namespace pelkaro {
namespace {

// A run that meets an inconsistent HEADER says, after the host's line, which
// file and what is wrong in the health check's words and what -fix does,
// whether the message phase or the user pass meets it; nothing is written.
TEST(RunSequence, AnInconsistentHeaderIsNamedWithWhatIsWrongAndWhatFixDoes) {
  const std::string host_line = "! Inconsistent header info, repair with -FIX option\n";
  const std::string fix =
      ". -fix asks for the node count and the security level, then renumbers.\n";
  // With 2 nodes the first message is in record 4, after the HEADER and the nodes in 1 to 3.
  // Writing 3 as the node count breaks the rule first_msg_record = node_count + 2, since 3 + 2 is
  // 5.
  MsgFileBuilder nodes_off(2);
  nodes_off.add_message(1, "01-01-92");
  nodes_off.set_header_field(kNodeCountField.offset, kNodeCountField.length, "3");
  // Two fields without a number give two reasons, joined by a semicolon. The sum with node_count
  // is then not reported, as there is no number to add to.
  MsgFileBuilder unreadable(2);
  unreadable.set_header_field(kNodeCountField.offset, kNodeCountField.length, "x");
  unreadable.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length, "");
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<std::string> args;
    std::string why;
  };
  // user_pass asks for no message phase and still meets the fault, because the user pass reads the
  // message file's HEADER as well.
  const Case cases[] = {
      {"message_phase",
       nodes_off.bytes(),
       {"-km", "60"},
       "HEADER field first_msg_record 4 is not node_count 3 + 2"},
      {"user_pass",
       nodes_off.bytes(),
       {"-u", "/bbs/Tennisu.def", "-ku", "90"},
       "HEADER field first_msg_record 4 is not node_count 3 + 2"},
      {"every_fault_named",
       unreadable.bytes(),
       {"-r"},
       "HEADER field node_count holds no number; HEADER field next_free_record holds no number"},
      {"too_short",
       std::vector<uint8_t>(100, ' '),
       {"-km", "60"},
       "the file is too short to hold the HEADER record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.mem.add_file("/bbs/TENNISM.DEF", c.file);
    host.mem.add_file("/bbs/TENNISU.DEF",
                      UserFileBuilder().add_user("JANE", 5, "01-01-92").bytes());
    const auto users_before = host.mem.contents("/bbs/TENNISU.DEF");
    // The line names the file in mixed case while the disk has capitals: it is found all the same,
    // and the alert repeats the name as typed.
    std::vector<std::string> args = {"-m", "/bbs/Tennism.def"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(host.run(args), 1);
    // alerts() must hold these two lines and nothing else, so the run did not go on to report a
    // further failure.
    EXPECT_EQ(host.console.alerts(), host_line + "! /bbs/Tennism.def record 1: " + c.why + fix);
    EXPECT_EQ(host.mem.contents("/bbs/TENNISM.DEF"), c.file);
    EXPECT_EQ(host.mem.contents("/bbs/TENNISU.DEF"), users_before);
  }
}

}  // namespace
}  // namespace pelkaro

namespace pelkaro {
namespace {

// A users file that -u names is the run's even without -ku: the run may
// finish an earlier run's placement of it, so another run that holds it
// keeps this one out until it lets go, as it does for the message file.
TEST(RunSequence, AUsersFileNamedWithoutKuIsLockedLikeTheMessageFile) {
  MsgFileBuilder msgs(3);
  msgs.add_message(1, "01-02-92");
  msgs.add_message(2, "01-03-92");
  const std::vector<uint8_t> users = placed_users_file({user_record("X", 5, "01-02-92", 2)}, 10);
  // The files are held one at a time with the other free, so either lock alone must be enough to
  // stop the run.
  for (const char* held : {"/bbs/TENNISM.DEF", "/bbs/TENNISU.DEF"}) {
    SCOPED_TRACE(held);
    TestHost host;
    host.mem.add_file("/bbs/TENNISM.DEF", msgs.bytes());
    host.mem.add_file("/bbs/TENNISU.DEF", users);
    std::unique_ptr<File> other_run = opened(host.mem, held, OpenMode::kRead);
    // The lock lasts until this File is closed, so other_run has to stay open over the first run
    // and be closed before the second.
    ASSERT_TRUE(other_run->try_lock().ok());
    // -mm 32767 is the top of its range and the file has two messages, so the message phase is
    // asked for but has no surplus to remove. There is no -ku: naming the users file must be
    // enough for the lock.
    const std::vector<std::string> line = {
        "-q", "-m", "/bbs/TENNISM.DEF", "-u", "/bbs/TENNISU.DEF", "-mm", "32767"};
    EXPECT_EQ(host.run(line), 3);
    const std::string out = host.output_after_banner();
    EXPECT_NE(out.find(" is in use by another run: left as it was.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Msgs:"), std::string::npos) << out;
    EXPECT_EQ(host.mem.contents("/bbs/TENNISM.DEF"), msgs.bytes());

    other_run->close();
    // The same line now succeeds, which shows that the lock was the one obstacle and that the
    // refused run left none of its own behind.
    EXPECT_EQ(host.run(line), 0) << host.output_after_banner();
  }
}

// A data file whose name is found only by listing a directory (the file is
// lower-case, the line names it upper-case): a directory that cannot be
// listed is told with its reason and the run, the dry run and the check
// alike, end with exit code 3 before any phase, every file as it was. A
// name that matches exactly needs no listing and runs as always.
TEST(RunSequence, ADirectoryThatCannotBeListedToFindADataFileEndsTheRun) {
  MsgFileBuilder msgs(3);
  // Message 1 is 368 days old and would go with -km 60; message 2 is 2 days old. Without something
  // to remove, an unchanged file would prove nothing.
  msgs.add_message(1, "01-02-91");
  msgs.add_message(2, "01-03-92");
  const std::vector<uint8_t> users = placed_users_file({user_record("X", 5, "01-02-92", 2)}, 10);
  struct Case {
    const char* name;
    std::string msg_file, users_file;  // as they stand on the disk
    const char* unlistable;
    std::vector<std::string> line;
    std::string alert;
    // The default lets the cases that are no dry run leave this out.
    std::string dry_run_closing = "";
  };
  const std::vector<std::string> run = {
      "-m", "/BBS/TENNISM.DEF", "-u", "/USR/TENNISU.DEF", "-km", "60", "-s", "-ku", "90"};
  // Works on its own copy of the words in front and adds the common ones behind: with({"-n"})
  // gives -n followed by all of `run`.
  auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), run.begin(), run.end());
    return front;
  };
  // A name is looked up one directory at a time: for message_file, / is listed to find /bbs for
  // /BBS, and the failure comes at the next step. In a_directory_on_the_way the message file
  // matches exactly and needs no listing, so the alert is about /USR, which is looked for in /.
  const Case cases[] = {
      {"message_file", "/bbs/tennism.def", "/usr/TENNISU.DEF", "/bbs", run,
       "! Error listing /bbs to find /BBS/TENNISM.DEF: Permission denied.\n"},
      {"users_file", "/bbs/TENNISM.DEF", "/usr/tennisu.def", "/usr", run,
       "! Error listing /usr to find /USR/TENNISU.DEF: Permission denied.\n"},
      {"a_directory_on_the_way", "/BBS/TENNISM.DEF", "/usr/TENNISU.DEF", "/", run,
       "! Error listing / to find /USR/TENNISU.DEF: Permission denied.\n"},
      {"dry_run", "/bbs/tennism.def", "/usr/TENNISU.DEF", "/bbs", with({"-n"}),
       "! Error listing /bbs to find /BBS/TENNISM.DEF: Permission denied.\n",
       "Dry run: nothing was written.\n"},
      {"check",
       "/bbs/tennism.def",
       "/usr/TENNISU.DEF",
       "/bbs",
       {"-check", "-m", "/BBS/TENNISM.DEF", "-u", "/USR/TENNISU.DEF"},
       "! Error listing /bbs to find /BBS/TENNISM.DEF: Permission denied.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.mem.add_file(c.msg_file, msgs.bytes());
    host.mem.add_file(c.users_file, users);
    // The fault names the directory as it stands on the disk, not as the command line spells it,
    // and must be set before the run.
    host.faults.fail_listings_of(c.unlistable, "Permission denied");
    EXPECT_EQ(host.run(c.line), 3);
    const std::string out = host.output_after_banner();
    // The whole output is compared, so no phase may have said anything between the alert and the
    // closing line.
    EXPECT_EQ(out, c.alert + "+ PELKARO v2.01 done in 0 sec.\n" + c.dry_run_closing);
    // Two names and no more: -s made no archive and no temporary file stayed behind.
    EXPECT_EQ(host.mem.all_files(), (std::vector<std::string>{c.msg_file, c.users_file}));
    EXPECT_EQ(host.mem.contents(c.msg_file), msgs.bytes());
    EXPECT_EQ(host.mem.contents(c.users_file), users);
  }

  TestHost exact;
  exact.mem.add_file("/BBS/TENNISM.DEF", msgs.bytes());
  exact.mem.add_file("/USR/TENNISU.DEF", users);
  // Neither directory can be listed, yet the run succeeds because both names match as typed. -s is
  // left out here, since finding the archive needs a listing, as the next part shows.
  exact.faults.fail_listings_of("/BBS", "Permission denied");
  exact.faults.fail_listings_of("/USR", "Permission denied");
  const std::vector<std::string> exact_line = {
      "-m", "/BBS/TENNISM.DEF", "-u", "/USR/TENNISU.DEF", "-km", "60", "-ku", "90"};
  EXPECT_EQ(exact.run(exact_line), 0) << exact.output_after_banner();
  EXPECT_NE(exact.mem.contents("/BBS/TENNISM.DEF"), msgs.bytes());

  // The archive of the day is found by a listing too: one that cannot be
  // made archives nothing, so no message goes.
  TestHost archive;
  archive.mem.add_file("/BBS/TENNISM.DEF", msgs.bytes());
  archive.faults.fail_listings_of("/BBS", "Permission denied");
  EXPECT_EQ(archive.run({"-m", "/BBS/TENNISM.DEF", "-km", "60", "-s"}), 3);
  const std::string out = archive.output_after_banner();
  // The archive's extension is the number of the day; on 5 January it begins with 0, and the check
  // stops at that digit.
  EXPECT_NE(out.find("! Error listing /BBS to find /BBS/TENNISM.0"), std::string::npos) << out;
  EXPECT_NE(out.find(", nothing archived: Permission denied.\n"), std::string::npos) << out;
  EXPECT_EQ(archive.mem.all_files(), std::vector<std::string>{"/BBS/TENNISM.DEF"});
  // A removed message has to be in the archive before it leaves the message file, so when the
  // archive fails the file keeps message 1, old as it is.
  EXPECT_EQ(archive.mem.contents("/BBS/TENNISM.DEF"), msgs.bytes());
}

}  // namespace
}  // namespace pelkaro
