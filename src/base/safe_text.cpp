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
  for (size_t i = at; i < to.size(); ++i) to[i] = safe_byte(static_cast<uint8_t>(to[i]));
}

}  // namespace pelkaro
