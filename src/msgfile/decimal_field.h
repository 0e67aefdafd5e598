// Numbers kept as decimal text in fixed fields of a record.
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

struct DecimalField {
  int offset;  // first byte in the record
  int length;  // bytes the field owns
  int width;   // most digits a read takes
};

// HEADER record fields.
constexpr DecimalField kHighestMsgNumberField{0, 8, 7};
constexpr DecimalField kUserCountField{56, 5, 5};
constexpr DecimalField kFirstMsgRecordField{67, 7, 7};
constexpr DecimalField kNextFreeRecordField{74, 7, 7};
constexpr DecimalField kLastRecordField{81, 7, 7};
constexpr DecimalField kMsgLimitField{88, 7, 7};
constexpr DecimalField kNodeCountField{126, 2, 2};
// Message header block fields.
constexpr DecimalField kMsgNumberField{kMsgNumberAt, 4, 4};
constexpr DecimalField kBlockCountField{kBlockCountAt, 4, 4};

std::optional<int16_t> read_decimal_field(const Record& rec, const DecimalField& field);

// Writes `value` into the `width` bytes at `field`: blanks, then the signed
// decimal digits from the start. Returns false, writing only blanks, when the
// text would not fit: nothing is ever written outside the field.
bool put_decimal_field(int16_t value, uint8_t* field, int width);

}  // namespace pelkaro
