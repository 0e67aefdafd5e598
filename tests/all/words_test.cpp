// The list of pelkaro-all: which lines are conference lines, and how a
// line is split into words. (The install test runs the same rules through
// the program.)
#include "all/words.h"

#include <gtest/gtest.h>

namespace pelkaro::all {
namespace {

TEST(ListLines, CommentsAndBlankLinesCountedButLeftOut) {
  std::string list = std::string("# board\n\n  -q -m a  \r\n\t# off\n\t-r\t\nlast \\\r\n") +
                     std::string("x\0y", 3);
  std::vector<ListLine> lines = conference_lines(list);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].number, 3);
  EXPECT_EQ(lines[0].text, "-q -m a");
  EXPECT_EQ(lines[1].number, 5);
  EXPECT_EQ(lines[1].text, "-r");
  EXPECT_EQ(lines[2].text, "last \\");  // a line end cut, a backslash kept
  EXPECT_EQ(lines[3].number, 7);
  EXPECT_EQ(lines[3].text, "xy");  // the last line without a line end; NUL dropped
}

TEST(SplitWords, TheRulesOfTheManualPage) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"  a \t b  ", {"a", "b"}},
      {"'a b\\' \"c\"", {"a b\\", "c"}},
      {"\"a \\\"b\\\" \\\\ \\c $X\"", {"a \"b\" \\ \\c $X"}},
      {"a\\ b \\'c \\\\", {"a b", "'c", "\\"}},
      {"a'b c'\"d e\"f", {"ab cd ef"}},
      {"'' \"\" x", {"", "", "x"}},
      {"a # b 'open", {"a"}},
      {"a#b ''#c", {"a#b", "#c"}},
      {"# all comment", {}},
      {"$HOME ; | & > < `id` *", {"$HOME", ";", "|", "&", ">", "<", "`id`", "*"}},
  };
  for (const Case& c : cases) {
    SplitLine s = split_words(c.line);
    EXPECT_TRUE(s.ok) << c.line;
    EXPECT_EQ(s.words, c.words) << c.line;
  }
}

TEST(SplitWords, LinesThatCannotBeSplit) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"a 'open", "a ' quote is not closed"},
      {"a \"open \\\"", "a \" quote is not closed"},
      {"a \"ends in \\", "a \" quote is not closed"},
      {"trailing\\", "a backslash ends the line"},
  };
  for (const Case& c : cases) {
    SplitLine s = split_words(c.line);
    EXPECT_FALSE(s.ok) << c.line;
    EXPECT_EQ(s.error, c.error) << c.line;
  }
}

}  // namespace
}  // namespace pelkaro::all
