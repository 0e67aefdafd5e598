// Text from files and the command line made safe to print: what a name, a
// subject or a path brings along can neither move the cursor, change the
// terminal's state nor start a new line in the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelkaro {

// A byte as it is shown: the printable ASCII characters (32 to 126) as they
// are, every other byte as '?'. Control bytes (below 32, and 127) would act
// on the terminal or forge log lines; the bytes from 128 on hold the 8-bit
// controls of many terminals (0x9B starts an escape sequence) and, in the
// board's files, the DOS code page, which no host terminal shows as written.
inline char safe_byte(uint8_t c) {
  return c >= 32 && c < 127 ? static_cast<char>(c) : '?';
}

// `text` with every byte as safe_byte shows it: as long as `text`.
std::string safe_text(std::string_view text);

// Appends `text` to `to` as safe_text shows it, without a string of its own.
void append_safe(std::string& to, std::string_view text);

}  // namespace pelkaro
