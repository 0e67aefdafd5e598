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
  for (size_t i = at; i < to.size(); ++i) {
    const auto c = static_cast<uint8_t>(to[i]);
    if (is_control_byte(c)) {
      to[i] = '?';
    } else if (c == 0xC2 && i + 1 < to.size()) {
      const auto next = static_cast<uint8_t>(to[i + 1]);
      if (next >= 0x80 && next <= 0x9F) to[i] = to[i + 1] = '?';
    }
  }
}

}  // namespace pelkaro
