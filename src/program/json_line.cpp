/*
 * Builds a line of JSON by appending to one string, with no tree in between. The JsonLine methods
 * that start a value, key or bracket call separate() first, which reads the last character written
 * to decide on a comma, so that character is the only state and the caller keeps nesting and key
 * order right. Texts and keys go through append_json_text, which escapes them and turns bytes from
 * 0x80 up into UTF-8, either as they stand or through the code page table.
 */
#include "program/json_line.h"

#include <cstdio>

namespace pelkaro {
namespace {

// Code page 437 from 0x80 on, as Unicode code points.
constexpr uint16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Stops at three bytes because no code point in the table above is greater than 0xFFFF. For
// example 0x2592 becomes E2 96 92, and 0x00E9 becomes C3 A9.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at text[at], 0 when there is none.
size_t utf8_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the bounds of the second byte
  // 0xC0 and 0xC1 are left out as lead bytes because they could only start overlong forms of
  // characters below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text would otherwise be
  // read past it.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

uint32_t code_page_437_char(uint8_t byte) {
  return byte < 0x80 ? byte : kHighHalf[byte - 0x80];
}

bool is_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_length(text, at);
    // A zero length has to end the loop, since it would never advance. An empty text skips the
    // loop and counts as UTF-8.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void append_json_text(std::string& out, std::string_view text, TextFrom from) {
  // Decided once for the whole text: one malformed sequence makes every byte from 0x80 up go
  // through the code page, so the two readings are never mixed within a string.
  const bool as_is = from == TextFrom::kHost && is_utf8(text);
  out += '"';
  for (const char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else if (byte < 0x80 || as_is) {
      out += c;
    } else {
      append_utf8(out, code_page_437_char(byte));
    }
  }
  out += '"';
}

void JsonLine::separate() {
  if (out_.empty()) return;
  // A finished text ends in its closing quote, so a brace or colon inside a text is never taken
  // for structure. After {"a":1 the last character is 1, and the next key gets its comma.
  const char last = out_.back();
  if (last != '{' && last != '[' && last != ':') out_ += ',';
}

JsonLine& JsonLine::open_object() {
  separate();
  out_ += '{';
  return *this;
}

JsonLine& JsonLine::close_object() {
  out_ += '}';
  return *this;
}

JsonLine& JsonLine::open_array() {
  separate();
  out_ += '[';
  return *this;
}

JsonLine& JsonLine::close_array() {
  out_ += ']';
  return *this;
}

JsonLine& JsonLine::key(const char* name) {
  separate();
  append_json_text(out_, name, TextFrom::kHost);
  out_ += ':';
  return *this;
}

JsonLine& JsonLine::text(std::string_view value, TextFrom from) {
  separate();
  append_json_text(out_, value, from);
  return *this;
}

JsonLine& JsonLine::number(int64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::number(const std::optional<int64_t>& value) {
  return value ? number(*value) : null();
}

JsonLine& JsonLine::thousandths(int64_t thousandths) {
  separate();
  // The sign is written by hand because integer division drops it for small values: -137 / 1000 is
  // 0. With it, -137 gives -0.137, and 12005 gives 12.005.
  if (thousandths < 0) {
    out_ += '-';
    thousandths = -thousandths;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lld.%03lld", static_cast<long long>(thousandths / 1000),
                static_cast<long long>(thousandths % 1000));
  out_ += digits;
  return *this;
}

JsonLine& JsonLine::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::null() {
  separate();
  out_ += "null";
  return *this;
}

}  // namespace pelkaro
