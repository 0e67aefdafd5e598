// What whole runs show on a terminal, where every step's progress is drawn,
// overwritten and cleared; and off it (a pipe, a file, cron's mail), where
// only the lines that stay are written, none of the progress.
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "support/phase_fixture.h"
#include "support/user_file_builder.h"

namespace pelkaro {
namespace {

// The fixed date that the newest messages carry, so that no age in the expected screens depends on
// the real calendar.
constexpr const char* kToday = "01-05-92";
constexpr const char* kOld = "10-01-91";  // 96 days before today
constexpr const char* kUsersPath = "/bbs/TENNISU.DEF";

// Messages 2, 5 and 9 are the old ones. With -km 60 these three go and seven stay; -mm 5 then
// takes the lowest numbers left, 1 and 3, so that 4, 6, 7, 8 and 10 remain and -r makes them 1 to
// 5. Changing a date or the count here changes the message numbers, totals and age chart in the
// transcripts.
std::vector<uint8_t> ten_messages() {
  MsgFileBuilder b(1);
  for (int i = 1; i <= 10; ++i) b.add_message(i, i == 2 || i == 5 || i == 9 ? kOld : kToday);
  return b.bytes();
}

// Both messages are about two weeks old, so the repair run counts them under month 0. The
// builder's default layout puts the first message at record 5, the number that the repair
// questions and their result quote.
std::vector<uint8_t> two_messages() {
  MsgFileBuilder b;
  b.add_message(1, "12-20-91");
  b.add_message(2, "12-21-91");
  return b.bytes();
}

// SMITH stays, OLD TIMER goes, THE SYSOP is exempt, BAD GUY locked out.
std::vector<uint8_t> four_users() {
  // On 5 January 1992, SMITH was last on 35 days ago and OLD TIMER 369, on either side of -ku 90.
  // The other two dates are far older still, yet both users stay: level 100 is exempt under -xu
  // 10, and level 0 counts as locked.
  return UserFileBuilder()
      .add_user("SMITH", 5, "12-01-91", 7)
      .add_user("OLD TIMER", 5, "01-01-91")
      .add_user("THE SYSOP", 100, "01-01-85")
      .add_user("BAD GUY", 0, "01-01-85")
      .bytes();
}

// Pads the name to 31 characters, or cuts it there, so the outcome starts after 34 characters
// whatever the name's length. The name is taken by value because resize changes it.
std::string user_line(std::string name, const std::string& what) {
  name.resize(31, ' ');
  return "  " + name + " " + what + "\n";
}

// The prompts end without a line feed because the cursor waits behind them for the answer; what
// follows in a transcript therefore shows how the open line is ended.
const std::string kNodePrompt = "  How many copies of ZOLB share this msg file (1...3)  : ";
const std::string kLevelPrompt = "  Security level to join this conference (1...32000)   : ";
// Shared by both refusals. The upper limit fits the layout: 3 nodes + 2 = 5, the first message's
// record.
const std::string kNodeRange = "; answer 1 to 3, the messages begin at record 5.\n";
// The 3 and the 10 are the accepted answers; the next free record is 5 + 2, one record for each of
// the two messages.
const std::string kRepaired =
    "* Repaired HEADER and NODE records of /BBS/TENNISM.DEF: 3 nodes, security level 10, "
    "first message at record 5, next free record 7.\n";

struct Transcript {
  const char* name;
  // A function rather than the bytes, so that each pass can build its own file.
  std::vector<uint8_t> (*conference)();
  std::vector<std::string> args;
  // What is typed, one answer a line. In the repair row "x" is not a number and 9 is out of range,
  // so the node question is put three times before 3 is taken; 10 then answers the level question.
  std::string input;
  // Compared byte for byte: "\r" returns to the start of the line and "\x1b[K" erases the rest of
  // it, so even an erase of an empty line counts.
  std::string on_terminal;
  // Holds no "\r" and no escape sequence. The age chart is missing here too, although its lines
  // end in line feeds.
  std::string off_terminal;
};

// Must stay below the strings it joins: globals of one source file are initialized in the order of
// their definitions, and an earlier table would read strings not yet constructed.
const Transcript kTranscripts[] = {
    {"message_run",
     ten_messages,
     {"-km", "60", "-mm", "5", "-r"},
     "",
     "\r: Processing /BBS/TENNISM.DEF.\n"
     "\r\x1b[K\r  Found 00010 active msgs.\n"
     "\r  Msg 00002 by date\r  Msg 00005 by date\r  Msg 00009 by date\r\x1b[K"
     "\r  Msg 00001 by amount\r  Msg 00003 by amount\r\x1b[K"
     "\r  Renumber 00004 -> 00001\r  Renumber 00006 -> 00002\r  Renumber 00007 -> 00003"
     "\r  Renumber 00008 -> 00004\r  Renumber 00010 -> 00005\r\x1b[K"
     "\r  Reading 00001\r  Reading 00002\r  Reading 00003\r  Reading 00004\r  Reading 00005"
     "\r  Writing 00001\r  Writing 00002\r  Writing 00003\r  Writing 00004\r  Writing 00005"
     "\r\x1b[K\r  Msgs: 00005 deleted, 00005 active.\n"
     "  Msg ages, a line a month (# stays, - goes):\n"
     "  0 mo             7 #####--\n"
     "  1 mo             0\n"
     "  2 mo             0  <- -km 60\n"
     "  3 mo             3 ---\n"
     "\r! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep "
     "the old numbers.\n"
     "+ PELKARO v2.01 done in 0 sec.\n",
     ": Processing /BBS/TENNISM.DEF.\n"
     "  Found 00010 active msgs.\n"
     "  Msgs: 00005 deleted, 00005 active.\n"
     "! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep "
     "the old numbers.\n"
     "+ PELKARO v2.01 done in 0 sec.\n"},
    {"quiet_message_run_with_an_archive",
     ten_messages,
     {"-km", "60", "-s", "-q"},
     "",
     "\r: Processing /BBS/TENNISM.DEF.\n"
     "\r  Scanning msg file\r\x1b[K\r  Found 00010 active msgs.\n"
     "\r\x1b[K\r\x1b[K\r\x1b[K  Archiving old msgs.\r\x1b[K"
     "\r\x1b[K\r  Reading .\r  Writing o\r\x1b[K\r  Msgs: 00003 deleted, 00007 active.\n"
     "+ PELKARO v2.01 done in 0 sec.\n",
     ": Processing /BBS/TENNISM.DEF.\n"
     "  Found 00010 active msgs.\n"
     "  Msgs: 00003 deleted, 00007 active.\n"
     "+ PELKARO v2.01 done in 0 sec.\n"},
    {"user_pass",
     two_messages,
     {"-u", kUsersPath, "-ku", "90", "-xu", "10"},
     "",
     "\r: Processing /BBS/TENNISU.DEF.\n"
     "\r  Preparing"
     "\r\x1b[K\r" +
         user_line("SMITH", "copied") + "\r\x1b[K\r" +
         user_line("OLD TIMER", "deleted, last on at 01-01-91.") + "\r\x1b[K\r" +
         user_line("THE SYSOP", "exempt") + "\r\x1b[K\r" + user_line("BAD GUY", "locked out") +
         "\r\x1b[K\r  Writing o"
         "\r\x1b[K\r  Usrs: 00001 deleted, 00003 active (0001 exempt, 0001 locked).\n"
         "+ PELKARO v2.01 done in 0 sec.\n",
     ": Processing /BBS/TENNISU.DEF.\n" + user_line("SMITH", "copied") +
         user_line("OLD TIMER", "deleted, last on at 01-01-91.") +
         user_line("THE SYSOP", "exempt") + user_line("BAD GUY", "locked out") +
         "  Usrs: 00001 deleted, 00003 active (0001 exempt, 0001 locked).\n"
         "+ PELKARO v2.01 done in 0 sec.\n"},
    // Off a terminal the answers are not echoed: the line a prompt leaves
    // open is ended by the next line that starts, or by the next prompt's
    // text joining it. After a repair the message phase shows all of its
    // progress, -q or not.
    {"repair_questions",
     two_messages,
     {"-fix", "-q"},
     "x\n9\n3\n10\n",
     "\r: Repairing HEADER and NODE reords of /BBS/TENNISM.DEF\n" + kNodePrompt +
         "\r  Not a number" + kNodeRange + kNodePrompt + "\r  Out of range" + kNodeRange +
         kNodePrompt + kLevelPrompt + "\r" + kRepaired +
         "\r: Processing /BBS/TENNISM.DEF.\n"
         "\r\x1b[K\r  Found 00002 active msgs.\n"
         "\r\x1b[K\r\x1b[K\r  Renumber 00001 -> 00001\r  Renumber 00002 -> 00002\r\x1b[K"
         "\r  Reading 00001\r  Reading 00002\r  Writing 00001\r  Writing 00002"
         "\r\x1b[K\r  Msgs: 00000 deleted, 00002 active.\n"
         "  Msg ages, a line a month (# stays, - goes):\n"
         "  0 mo             2 ##\n"
         "\r! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep "
         "the old numbers.\n"
         "+ PELKARO v2.01 done in 0 sec.\n",
     ": Repairing HEADER and NODE reords of /BBS/TENNISM.DEF\n" + kNodePrompt + "\n  Not a number" +
         kNodeRange + kNodePrompt + "\n  Out of range" + kNodeRange + kNodePrompt + kLevelPrompt +
         "\n" + kRepaired +
         ": Processing /BBS/TENNISM.DEF.\n"
         "  Found 00002 active msgs.\n"
         "  Msgs: 00000 deleted, 00002 active.\n"
         "! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep "
         "the old numbers.\n"
         "+ PELKARO v2.01 done in 0 sec.\n"},
};

class TerminalConsole : public testing::TestWithParam<Transcript> {};

TEST_P(TerminalConsole, DrawsTheProgressOnATerminalAndOnlyTheLinesThatStayOffIt) {
  const Transcript& t = GetParam();
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "off a terminal");
    // A new fixture for each pass, since the run rewrites files and the second pass must start
    // from the same conference as the first.
    PhaseFixture f(t.conference());
    // Present in every run, but only the row that passes -u names it.
    f.host.mem.add_file(kUsersPath, four_users());
    // Replaces the whole console, so the two terminal settings have to come after it.
    f.host.console = ScriptedConsole(t.input);
    f.host.console.set_input_is_terminal(terminal);
    f.host.console.set_output_is_terminal(terminal);
    f.run(t.args);
    EXPECT_EQ(f.console(), terminal ? t.on_terminal : t.off_terminal);
    // Every scripted answer must have been read: a question that was skipped would leave its
    // answer here even if the screen matched.
    EXPECT_EQ(f.host.console.unread(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, TerminalConsole, testing::ValuesIn(kTranscripts), RowName());

}  // namespace
}  // namespace pelkaro
