/*
 * Converts one field of a record between its decimal text and a 16-bit number, the same
 * DecimalField locating the bytes for both directions.
 */
#include "msgfile/decimal_field.h"

#include <cstring>
#include <string>

#include "base/sixteen_bit.h"

namespace pelkaro {
namespace {

// The blanks and digits of the "C" locale, without a call per byte.
bool is_blank(uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<int16_t> read_decimal_field(const uint8_t* rec, const DecimalField& field) {
  const int end = field.offset + field.length;
  int at = field.offset;
  while (at < end && is_blank(rec[at])) ++at;
  uint32_t value = 0;
  int digits = 0;
  // The unsigned value wraps modulo 2^32, which leaves its low 16 bits right however many digits
  // are taken.
  while (at < end && digits < field.width && is_digit(rec[at])) {
    value = value * 10 + static_cast<uint32_t>(rec[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  // Digits 40000 come out as -25536.
  return wrap16(static_cast<int32_t>(value & 0xFFFF));
}

bool put_decimal_field(uint8_t* rec, const DecimalField& field, int16_t value) {
  uint8_t* at = rec + field.offset;
  // Blanking first removes the old digits: 7 written over 123 leaves 7 and two blanks, not 723.
  std::memset(at, ' ', static_cast<size_t>(field.length));
  std::string text = std::to_string(value);
  if (text.size() > static_cast<size_t>(field.length)) return false;
  std::memcpy(at, text.data(), text.size());
  return true;
}

}  // namespace pelkaro
