/*
 * Sends pieces of terminal output through a WholeLineConsole and compares what reaches the
 * scripted console below it. Text is held until its line ends, and a carriage return or an erase
 * code takes back what was held, so passing progress marks do not get through. Reading input is
 * the exception: a prompt without a line end is passed on first. Alerts, keys and the question
 * whether input is a terminal go straight through.
 */
#include "platform/whole_line_console.h"

#include <gtest/gtest.h>

#include "testing/scripted_console.h"

namespace pelkaro {
namespace {

TEST(WholeLineConsole, KeepsOfEachLineWhatATerminalShowsLast) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    const char* shown;
  };
  // In the last case "three" has no line end and so is not shown, while the two lines before it
  // are.
  const Case cases[] = {
      {"echoed_report", {"\r! Error opening X.\n"}, "! Error opening X.\n"},
      {"progress_then_summary",
       {"\r  Msg 00002 by date", "\r  Msg 00005 by date", "\r\x1b[K",
        "\r  Found 00003 active msgs.\n"},
       "  Found 00003 active msgs.\n"},
      {"quiet_marks_never_ended", {"\r  Reading ", ".", ".", "\r  Writing ", "o", "\r\x1b[K"}, ""},
      {"decision_line",
       {"\r  Preparing", ".", "\r\x1b[K\r  ANNA BERG copied\n"},
       "  ANNA BERG copied\n"},
      {"banner_and_blank_lines", {"\n     PELKARO v2.01\n\n"}, "\n     PELKARO v2.01\n\n"},
      {"cursor_code_split_over_writes", {"\r\x1b", "[K", "done\n"}, "done\n"},
      {"other_escape_kept_out_too", {"a\x1b[2Jb\n"}, "ab\n"},
      {"plain_text_of_several_lines", {"one\ntwo\nthree"}, "one\ntwo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole below;
    WholeLineConsole lines(below);
    for (const std::string& w : c.writes) lines.write(w);
    // Compared while `lines` still lives, so the text is what the writes alone let through.
    EXPECT_EQ(below.output(), c.shown);
  }
}

// Long runs of plain bytes are passed over eight at a time: a control byte
// must be found at every place in such a run, next to tabs and bytes of 128
// and more (which are plain).
TEST(WholeLineConsole, FindsAControlByteAtEveryPlaceOfALongRun) {
  // The space after \x81 matters: a hex escape takes in every hex digit that follows, so without
  // it D, E and F would become part of the same escape.
  const std::string plain = "AB\tC\xe4\x81 DEFGHIJ\x7f\xffKLMNOPQRS";  // 24 plain bytes
  // The end is included, so the control byte also stands after the last plain byte.
  for (size_t at = 0; at <= plain.size(); ++at) {
    for (const char control : {'\r', '\n', '\x1b'}) {
      SCOPED_TRACE(testing::Message() << "at " << at << ", byte " << int(control));
      ScriptedConsole below;
      WholeLineConsole lines(below);
      const std::string before = plain.substr(0, at), after = plain.substr(at);
      lines.write(before + control + "[K" + after + "\n");
      // With at = 2 the text before is "AB". A carriage return drops it and leaves "[K" as plain
      // text; a line feed ends it as a line of its own; an escape makes "[K" a code that vanishes,
      // and "AB" stays because nothing stands to the right of the cursor.
      const std::string shown = control == '\r'    ? "[K" + after + "\n"
                                : control == '\n' ? before + "\n[K" + after + "\n"
                                                  : before + after + "\n";
      EXPECT_EQ(below.output(), shown);
    }
  }
}

TEST(WholeLineConsole, APromptIsShownBeforeInputAndTheNextReportStartsANewLine) {
  ScriptedConsole below("x\n3\n");
  WholeLineConsole lines(below);
  lines.write("  How many copies : ");
  std::string answer;
  ASSERT_TRUE(lines.read_line(&answer));
  EXPECT_EQ(answer, "x");
  // The prompt is already on the screen and cannot be taken back, so this carriage return comes
  // out as a line end in the expected text.
  lines.write("\r  Not a number; answer 1 to 3.\n");
  lines.write("  How many copies : ");
  ASSERT_TRUE(lines.read_line(&answer));
  lines.write("\r* Repaired.\n");
  EXPECT_EQ(below.output(),
            "  How many copies : \n  Not a number; answer 1 to 3.\n"
            "  How many copies : \n* Repaired.\n");
}

TEST(WholeLineConsole, PassesAlertsAndTheInputOnAsTheyAre) {
  ScriptedConsole below("k");
  below.set_input_is_terminal(false);
  WholeLineConsole lines(below);
  lines.write_alert("! Error opening X.\n");
  EXPECT_EQ(below.alerts(), "! Error opening X.\n");
  EXPECT_FALSE(lines.input_is_terminal());
  EXPECT_EQ(lines.read_key(), 'k');
}

}  // namespace
}  // namespace pelkaro
