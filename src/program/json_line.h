// One line of JSON, built in place: the machine-readable record of a run is
// written with it. Small on purpose: objects, arrays, texts, whole numbers,
// decimals, true, false and null, every text escaped so that the line is
// valid JSON and valid UTF-8 whatever bytes it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelkaro {

// Where the bytes of a text come from, which decides how they become UTF-8.
enum class TextFrom {
  // The data files and the lines the program prints about them: code page
  // 437, every byte one character.
  kCodePage437,
  // The host (paths, the arguments): kept as they are when they are UTF-8,
  // read as code page 437 otherwise.
  kHost,
};

// The Unicode code point of a byte of code page 437; the bytes below 0x80
// stand for themselves (control bytes included).
uint32_t code_page_437_char(uint8_t byte);

// Whether `text` is well-formed UTF-8: no overlong form, no surrogate,
// nothing beyond U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view text);

// Appends `text` to `out` as a JSON string, quotes included: '"' and '\' with
// a backslash, the control bytes (below 0x20, and 0x7F) as \u00XX, the rest
// as UTF-8 after `from`.
void append_json_text(std::string& out, std::string_view text, TextFrom from);

class JsonLine {
 public:
  // Each value, key or bracket goes after what stands, with the comma that
  // separates it where one is needed.
  JsonLine& open_object();
  JsonLine& close_object();
  JsonLine& open_array();
  JsonLine& close_array();
  // A key of the object that is open; the program's own words, plain ASCII.
  JsonLine& key(const char* name);
  JsonLine& text(std::string_view value, TextFrom from = TextFrom::kCodePage437);
  JsonLine& number(int64_t value);
  // A whole number, or null when there is none.
  JsonLine& number(const std::optional<int64_t>& value);
  // `thousandths` / 1000 with three decimals: 137 gives 0.137.
  JsonLine& thousandths(int64_t thousandths);
  JsonLine& boolean(bool value);
  JsonLine& null();
  // The line so far; complete once every bracket opened is closed.
  const std::string& str() const { return out_; }

 private:
  void separate();
  std::string out_;
};

}  // namespace pelkaro
