#include "base/progress.h"

#include <algorithm>
#include <cstring>

namespace pelkaro {
namespace {

// Back to the start of the line, and the line cleared from there.
constexpr std::string_view kReturn = "\r";
constexpr std::string_view kClearLine = "\r\x1b[K";

// Writes `value` as "%05d" does at `to` (room for 12); returns its length.
size_t put_five_digits(char* to, int value) {
  char digits[12];
  int n = 0;
  // The magnitude as unsigned, so that the most negative int has one too.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  size_t length = 0;
  if (value < 0) to[length++] = '-';
  for (int pad = (value < 0 ? 4 : 5) - n; pad > 0; --pad) to[length++] = '0';
  while (n > 0) to[length++] = digits[--n];
  return length;
}

}  // namespace

size_t length_of(TextPieces pieces) {
  size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  return length;
}

size_t copy_pieces(char* to, TextPieces pieces, size_t most) {
  size_t copied = 0;
  for (std::string_view piece : pieces) {
    const size_t n = std::min(piece.size(), most - copied);
    if (n == 0) continue;  // an empty piece may hold no pointer at all
    std::memcpy(to + copied, piece.data(), n);
    copied += n;
  }
  return copied;
}

std::string five_digits(int value) {
  char text[12];
  return std::string(text, put_five_digits(text, value));
}

void Progress::begin(std::string_view title) {
  if (!drawn()) return;
  console_.write(std::string(kReturn).append(title));
}

void Progress::restart(std::string_view title) {
  if (!drawn()) return;
  console_.write(std::string(kClearLine).append(kReturn).append(title));
}

void Progress::append(std::string_view text) {
  draw(text);
}

void Progress::mark(char c) {
  draw(std::string_view(&c, 1));
}

// The numbers are made only where they are drawn, without the heap for the
// short texts shown for every message.
void Progress::draw_count(std::string_view before, int first, std::string_view after,
                          const int* second) {
  char text[128];
  constexpr size_t kNumbers = 2 * 12;
  if (kReturn.size() + before.size() + after.size() + kNumbers > sizeof text) {
    std::string long_text = std::string(kReturn).append(before) + five_digits(first);
    long_text.append(after);
    if (second) long_text += five_digits(*second);
    console_.write(long_text);
    return;
  }
  size_t length = kReturn.copy(text, kReturn.size());
  length += before.copy(text + length, before.size());
  length += put_five_digits(text + length, first);
  length += after.copy(text + length, after.size());
  if (second) length += put_five_digits(text + length, *second);
  console_.write(std::string_view(text, length));
}

void Progress::end() {
  draw(kClearLine);
}

// Made in one buffer kept for its capacity (a line is shown for every
// user): sized once, the pieces copied in.
void Progress::line_pieces(TextPieces pieces) {
  std::string_view start;
  if (drawn()) {
    start = "\r\x1b[K\r";
  } else if (line_open_) {
    start = "\n";
  }
  const size_t length = length_of(pieces);
  std::string& shown = line_;
  shown.resize(start.size() + length + 1);
  char* at = shown.data();
  at += start.copy(at, start.size());
  at += copy_pieces(at, pieces, length);
  *at = '\n';
  line_open_ = false;
  console_.write(shown);
}

void Progress::line_start() {
  if (drawn()) {
    console_.write(kReturn);
  } else if (line_open_) {
    console_.write("\n");
  }
  line_open_ = false;
}

void Progress::text(std::string_view text) {
  if (text.empty()) return;
  console_.write(text);
  line_open_ = text.back() != '\n';
}

void Progress::prompt(std::string_view text) {
  this->text(text);
  console_.flush();
}

}  // namespace pelkaro
