// Text from files and the command line made safe to print: what a name, a
// subject or a path brings along can neither move the cursor, change the
// terminal's state nor start a new line in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelkaro {

// A control byte (below 32, and 127) would act on the terminal or forge a
// log line: it is shown as '?'. Every other byte stays as it is: the bytes
// from 128 on are the letters of the board's DOS code page in names and
// subjects, and the UTF-8 of the host's paths.
inline bool is_control_byte(uint8_t c) {
  return c < 32 || c == 127;
}

// `text` with every control byte shown as '?', and every control of the
// second set written in UTF-8 (0xC2 followed by 0x80 to 0x9F; U+009B starts
// an escape sequence on terminals that read UTF-8) shown as "??": as long
// as `text`.
std::string safe_text(std::string_view text);

// Appends `text` to `to` as safe_text shows it, without a string of its own.
void append_safe(std::string& to, std::string_view text);

// The `length` bytes at `text` made as safe_text shows them, where they
// stand (in the buffer a line is written into).
void show_safe(char* text, size_t length);

}  // namespace pelkaro
