#include "platform/whole_line_console.h"

#include <cstdint>
#include <cstring>

namespace pelkaro {
namespace {

// The bytes that change what a line shows: ESC, carriage return, line feed.
bool is_control(char c) {
  // All three lie below 32: one compare passes every printable byte.
  return static_cast<unsigned char>(c) < 32 && (c == '\x1b' || c == '\r' || c == '\n');
}

// The first control byte from `from` on, or `end`. Eight bytes at a time
// while none of them lies below 32 (a byte below 32 sets the high bit of
// its lane in (x - 0x20..) & ~x & 0x80..; bytes of 128 and more never do),
// then byte by byte where one does.
size_t next_control(std::string_view text, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  size_t at = from;
  while (at + 8 <= text.size()) {
    uint64_t x;
    std::memcpy(&x, text.data() + at, 8);
    if (((x - 32 * kOnes) & ~x & (128 * kOnes)) != 0) break;
    at += 8;
  }
  while (at < text.size() && !is_control(text[at])) ++at;
  return at;
}

}  // namespace

void WholeLineConsole::write(std::string_view text) {
  std::string& out = out_;  // kept for its capacity
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (escape_ == 0) {
      // Plain bytes up to the next control byte join the line at once; a
      // whole line, begun and ended within this text, goes straight out.
      const size_t end = next_control(text, i);
      if (end < text.size() && text[end] == '\n' && line_.empty()) {
        out.append(text.data() + i, end + 1 - i);
        line_shown_ = false;
        i = end + 1;
        continue;
      }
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
