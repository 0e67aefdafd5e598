#include "base/safe_text.h"

#include <cstring>

namespace pelkaro {

std::string safe_text(std::string_view text) {
  std::string shown;
  append_safe(shown, text);
  return shown;
}

void append_safe(std::string& to, std::string_view text) {
  const size_t at = to.size();
  to.append(text.data(), text.size());
  show_safe(&to[at], text.size());
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// Whether each of the eight bytes of `word` is printable ASCII, 32 to 126:
// none below 32 (the subtraction borrows into the high bit of such a byte)
// and none at 127 or above (the addition carries into it, or it is set).
bool all_printable(uint64_t word) {
  const uint64_t below_32 = (word - 32 * kOnes) & ~word & kHighBits;
  const uint64_t from_127 = ((word + kOnes) | word) & kHighBits;
  return (below_32 | from_127) == 0;
}

}  // namespace

// Eight bytes at a time while they are plain, byte by byte where one is not;
// over plain pointers, so that nothing is loaded again after each store.
void show_safe(char* text, size_t length) {
  auto* at = reinterpret_cast<uint8_t*>(text);
  uint8_t* const end = at + length;
  uint8_t* const start = at;
  while (at != end) {
    uint64_t word;
    if (end - at >= 8 && (std::memcpy(&word, at, 8), all_printable(word))) {
      at += 8;
      continue;
    }
    // The last bytes, fewer than eight: the last eight of the text looked
    // at at once (those before `at` are plain already).
    if (end - at < 8 && end - start >= 8 && (std::memcpy(&word, end - 8, 8), all_printable(word))) {
      break;
    }
    const uint8_t c = *at;
    if (is_control_byte(c)) {
      *at = '?';
    } else if (c == 0xC2 && at + 1 != end && at[1] >= 0x80 && at[1] <= 0x9F) {
      at[0] = at[1] = '?';
    }
    ++at;
  }
}

}  // namespace pelkaro
