/*
 * Cuts a list's contents into numbered lines, and a line into words. conference_lines does not
 * check quoting, so a badly quoted line shows only when split_words is given its text. A failed
 * split leaves ok false, yet words may already hold those finished before the fault.
 */
#include "all/words.h"

namespace pelkaro::all {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<ListLine> conference_lines(std::string_view contents) {
  std::vector<ListLine> lines;
  int number = 0;
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    std::string_view raw = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    ++number;
    std::string text;
    // NULs go before trimming, so that one behind a '\r' or a blank cannot keep it from being cut.
    for (char c : raw) {
      if (c != '\0') text += c;
    }
    std::string_view line = trimmed(text);
    if (line.empty() || line.front() == '#') continue;
    lines.push_back(ListLine{number, std::string(line)});
  }
  return lines;
}

SplitLine split_words(std::string_view s) {
  SplitLine out;
  std::string word;
  // Tells an empty quoted word from none: a '' b gives three words, the second empty.
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i + 1 < s.size() &&
                 (s[i + 1] == '"' || s[i + 1] == '\\')) {
        word += s[++i];
      } else {
        word += c;
      }
    } else if (is_blank(c)) {
      if (in_word) out.words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is emptied before the next word.
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) {
        out.error = "a backslash ends the line";
        return out;
      }
      word += s[++i];
      in_word = true;
    } else if (c == '#' && !in_word) {
      break;
    } else {
      word += c;
      in_word = true;
    }
  }
  // An open quote takes in blanks and '#' too, so it shows only here.
  if (quote != 0) {
    out.error = std::string("a ") + quote + " quote is not closed";
    return out;
  }
  if (in_word) out.words.push_back(std::move(word));
  out.ok = true;
  return out;
}

}  // namespace pelkaro::all
