// Reading and writing the decimal fields of a record (their layout is in
// records.h), both through the same field description.
//
// Written left-justified and blank-padded with no terminator. Read the way the
// host's unsigned conversions read them, but never outside the field's own
// bytes: white space is skipped within the field, then at most `width` digits
// are taken. A field with no digits, or with a sign (the host never writes
// one), reads as absent. The value is held as a 16-bit signed number, reduced
// modulo 65536 like the host's own assignment.
#pragma once

#include <cstdint>
#include <optional>

#include "msgfile/records.h"

namespace pelkaro {

// `rec` is the first byte of a whole record.
std::optional<int16_t> read_decimal_field(const uint8_t* rec, const DecimalField& field);
inline std::optional<int16_t> read_decimal_field(const Record& rec, const DecimalField& field) {
  return read_decimal_field(rec.data(), field);
}

// Writes `value` into the field's `length` bytes of the record at `rec`:
// the signed decimal digits from the start, blanks behind. Returns false,
// writing only blanks, when the text would not fit: nothing is ever written
// outside the field.
bool put_decimal_field(uint8_t* rec, const DecimalField& field, int16_t value);
inline bool put_decimal_field(Record& rec, const DecimalField& field, int16_t value) {
  return put_decimal_field(rec.data(), field, value);
}

}  // namespace pelkaro
