#include "platform/whole_line_console.h"

namespace pelkaro {
namespace {

// The bytes that change what a line shows: ESC, carriage return, line feed.
bool is_control(char c) {
  // All three lie below 32: one compare passes every printable byte.
  return static_cast<unsigned char>(c) < 32 && (c == '\x1b' || c == '\r' || c == '\n');
}

}  // namespace

void WholeLineConsole::write(std::string_view text) {
  std::string& out = out_;  // kept for its capacity
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (escape_ == 0) {
      // Plain bytes up to the next control byte join the line at once.
      size_t end = i;
      while (end < text.size() && !is_control(text[end])) ++end;
      line_.append(text.data() + i, end - i);
      i = end;
      if (i == text.size()) break;
    }
    const char c = text[i++];
    if (escape_ == 1) {
      escape_ = c == '[' ? 2 : 0;
      if (escape_ == 2) continue;
    } else if (escape_ == 2) {
      // The parameters of a cursor code, up to its final letter.
      if ((c >= '0' && c <= '9') || c == ';') continue;
      escape_ = 0;
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
    }
    switch (c) {
      case '\x1b':
        escape_ = 1;
        break;
      case '\r':
        if (line_shown_) out += '\n';
        line_shown_ = false;
        line_.clear();
        break;
      case '\n':
        out += line_;
        out += '\n';
        line_.clear();
        line_shown_ = false;
        break;
      default:
        line_ += c;
    }
  }
  if (!out.empty()) inner_.write(out);
}

void WholeLineConsole::flush() {
  if (!line_.empty()) {
    inner_.write(line_);
    line_.clear();
    line_shown_ = true;
  }
  inner_.flush();
}

int WholeLineConsole::read_key() {
  flush();
  return inner_.read_key();
}

bool WholeLineConsole::read_line(std::string* line) {
  flush();
  return inner_.read_line(line);
}

}  // namespace pelkaro
