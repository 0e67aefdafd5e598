#include "base/progress.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>

#include "testing/scripted_console.h"

namespace pelkaro {
namespace {

// The progress texts' numbers, as "%05d" gives them.
TEST(FiveDigits, WritesWhatPrintfWrites) {
  for (int value : {0, 7, 42, 1234, 12345, 32767, 99999, 123456, -1, -42, -1234, -9999, -12345,
                    -32768, INT32_MIN, INT32_MAX}) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%05d", value);
    EXPECT_EQ(five_digits(value), expected) << value;
  }
}

// Every operation, with what a terminal is sent and what a file gets. Off a
// terminal nothing of a step is written; the lines that stay are whole lines.
TEST(Progress, OnATerminalEachStepIsDrawnOffItOnlyTheLinesThatStay) {
  const std::string long_text(120, 'x');
  struct Case {
    const char* name;
    std::function<void(Progress&)> act;
    std::string on_terminal;
    std::string off_terminal;
  };
  const Case cases[] = {
      {"begin", [](Progress& p) { p.begin("  Scanning msg file"); }, "\r  Scanning msg file", ""},
      {"restart", [](Progress& p) { p.restart("  Reading "); }, "\r\x1b[K\r  Reading ", ""},
      {"append and marks",
       [](Progress& p) {
         p.append("  Archiving old msgs");
         p.mark('.');
         p.mark('o');
       },
       "  Archiving old msgs.o", ""},
      {"count", [](Progress& p) { p.count("  Reading ", 7); }, "\r  Reading 00007", ""},
      {"count with a text behind", [](Progress& p) { p.count("  Msg ", -42, " by date"); },
       "\r  Msg -0042 by date", ""},
      {"count of two numbers", [](Progress& p) { p.count("  Renumber ", 12, " -> ", 3); },
       "\r  Renumber 00012 -> 00003", ""},
      {"count with texts longer than the room on the stack",
       [&](Progress& p) { p.count(long_text, 123456, long_text); },
       "\r" + long_text + "123456" + long_text, ""},
      {"count of two numbers with texts longer than the room on the stack",
       [&](Progress& p) { p.count(long_text, -7, long_text, 32767); },
       "\r" + long_text + "-0007" + long_text + "32767", ""},
      {"end", [](Progress& p) { p.end(); }, "\r\x1b[K", ""},
      {"a line in pieces",
       [](Progress& p) {
         p.line_pieces({"  ", "ANNA", "", " copied"});
       },
       "\r\x1b[K\r  ANNA copied\n", "  ANNA copied\n"},
      {"a line that stays", [](Progress& p) { p.line("  ANNA copied"); },
       "\r\x1b[K\r  ANNA copied\n", "  ANNA copied\n"},
      {"a report's line",
       [](Progress& p) {
         p.begin("  Msg");
         p.line_start();
         p.text("* Fixed.\n");
       },
       "\r  Msg\r* Fixed.\n", "* Fixed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool terminal : {true, false}) {
      ScriptedConsole console;
      console.set_output_is_terminal(terminal);
      Progress progress(console);
      c.act(progress);
      EXPECT_EQ(console.output(), terminal ? c.on_terminal : c.off_terminal) << terminal;
    }
  }
}

// Off a terminal an answered prompt leaves its line open (the answer is not
// echoed there): the next line that starts ends it, once; a line feed
// written ends it too, and a text after the prompt joins its line.
TEST(Progress, OffATerminalTheLineAPromptLeftOpenIsEndedOnce) {
  struct Case {
    const char* name;
    std::function<void(Progress&)> act;
    std::string off_terminal;
  };
  const Case cases[] = {
      {"a report after the prompt",
       [](Progress& p) {
         p.prompt("Level : ");
         p.line_start();
         p.text("* Done.\n");
         p.line_start();
         p.text("* Again.\n");
       },
       "Level : \n* Done.\n* Again.\n"},
      {"a line after the prompt",
       [](Progress& p) {
         p.prompt("Level : ");
         p.line("  Usrs: none.");
       },
       "Level : \n  Usrs: none.\n"},
      {"a prompt after the prompt, then the end of input",
       [](Progress& p) {
         p.prompt("Nodes : ");
         p.prompt("Level : ");
         p.text("\n");
         p.line_start();
       },
       "Nodes : Level : \n"},
      {"an Alert between, on standard error",
       [](Progress& p) {
         p.prompt("Level : ");
         p.line_start();
         p.line_start();
         p.text("+ Done.\n");
       },
       "Level : \n+ Done.\n"},
      {"progress between does not end it",
       [](Progress& p) {
         p.prompt("Level : ");
         p.count("  Msg ", 1);
         p.end();
         p.line_start();
       },
       "Level : \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole console;
    Progress progress(console);
    c.act(progress);
    EXPECT_EQ(console.output(), c.off_terminal);
  }
}

// On a terminal the answer's echo ended the prompt's line: a line that
// starts only goes back to its start.
TEST(Progress, OnATerminalAPromptIsFollowedByTheStartOfTheLineOnly) {
  ScriptedConsole console;
  console.set_output_is_terminal(true);
  Progress progress(console);
  progress.prompt("Level : ");
  progress.line_start();
  progress.text("* Done.\n");
  EXPECT_EQ(console.output(), "Level : \r* Done.\n");
}

}  // namespace
}  // namespace pelkaro
