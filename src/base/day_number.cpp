#include "base/day_number.h"

#include "base/sixteen_bit.h"

namespace pelkaro {
namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDateFieldLength = 8;

// The blanks and digits of the "C" locale, without a call per byte.
bool is_blank(uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Reads up to two digits at *at, after white space, within the field; no sign allowed.
bool read_two_digits(const uint8_t* field, int* at, int* value) {
  while (*at < kDateFieldLength && is_blank(field[*at])) ++*at;
  int digits = 0;
  *value = 0;
  while (*at < kDateFieldLength && digits < 2 && is_digit(field[*at])) {
    *value = *value * 10 + (field[*at] - '0');
    ++*at;
    ++digits;
  }
  return digits > 0;
}

// The form nearly every record has, "mm-dd-yy" with no blanks, read at
// once; read_any_form gives the same values for it.
bool read_plain_form(const uint8_t* f, int* month, int* day, int* year) {
  if (!(is_digit(f[0]) && is_digit(f[1]) && f[2] == '-' && is_digit(f[3]) && is_digit(f[4]) &&
        f[5] == '-' && is_digit(f[6]) && is_digit(f[7]))) {
    return false;
  }
  *month = (f[0] - '0') * 10 + (f[1] - '0');
  *day = (f[3] - '0') * 10 + (f[4] - '0');
  *year = (f[6] - '0') * 10 + (f[7] - '0');
  return true;
}

// Month, day and year of up to two digits each, each after blanks, parted by
// dashes.
bool read_any_form(const uint8_t* field, int* month, int* day, int* year) {
  int at = 0;
  if (!read_two_digits(field, &at, month)) return false;
  if (at >= kDateFieldLength || field[at++] != '-') return false;
  if (!read_two_digits(field, &at, day)) return false;
  if (at >= kDateFieldLength || field[at++] != '-') return false;
  return read_two_digits(field, &at, year);
}

}  // namespace

int16_t day_number(int years_since_1900, int month, int day) {
  int32_t sum = (years_since_1900 - 80) * 365 + kDaysBefore[month - 1] + day;
  return wrap16(sum);
}

int years_since_1900_of(int two_digit_year) {
  return two_digit_year >= 80 ? two_digit_year : two_digit_year + 100;
}

std::optional<int16_t> date_field_day_number(const uint8_t* field) {
  int month = 0, day = 0, year = 0;
  if (!read_plain_form(field, &month, &day, &year) && !read_any_form(field, &month, &day, &year)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12) return std::nullopt;
  return day_number(years_since_1900_of(year), month, day);
}

int16_t day_difference(int16_t a, int16_t b) {
  return wrap16(static_cast<int32_t>(a) - static_cast<int32_t>(b));
}

}  // namespace pelkaro
