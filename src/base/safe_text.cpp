#include "base/safe_text.h"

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

// Over plain pointers, so that each byte is looked at once, with no reload
// of the string's length and data after each store.
void show_safe(char* text, size_t length) {
  auto* at = reinterpret_cast<uint8_t*>(text);
  uint8_t* const end = at + length;
  for (; at != end; ++at) {
    const uint8_t c = *at;
    if (c >= 32 && c < 127) continue;
    if (is_control_byte(c)) {
      *at = '?';
    } else if (c == 0xC2 && at + 1 != end && at[1] >= 0x80 && at[1] <= 0x9F) {
      at[0] = at[1] = '?';
    }
  }
}

}  // namespace pelkaro
