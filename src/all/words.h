// The list of pelkaro-all: its conference lines, and the words of a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelkaro::all {

// One conference line: its number in the list (comments and blank lines
// counted) and its text, blanks and a DOS line end cut off both ends.
struct ListLine {
  int number = 0;
  std::string text;
};

// The conference lines of a list's contents: lines that are blank or whose
// first word begins with '#' are left out; a last line without a line end
// counts. NUL bytes are dropped, as they cannot reach a program's arguments.
std::vector<ListLine> conference_lines(std::string_view contents);

// The words of a line, or why it cannot be split.
struct SplitLine {
  bool ok = false;
  std::vector<std::string> words;
  std::string error;  // "a ' quote is not closed", "a backslash ends the line"
};

// Splits a line into words by the list's own rules, never a shell's: blanks
// (space, tab) separate words; '...' keeps everything up to the next ';
// "..." everything up to the next " but for \" and \\; a backslash outside
// quotes keeps the next character; a '#' that begins a word begins a
// comment. Nothing else is special.
SplitLine split_words(std::string_view line);

}  // namespace pelkaro::all
