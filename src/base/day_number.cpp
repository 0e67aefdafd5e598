#include "base/day_number.h"

#include <cctype>

#include "base/sixteen_bit.h"

namespace pelkaro {
namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDateFieldLength = 8;

// Reads up to two digits at *at, after white space, within the field; no sign allowed.
bool read_two_digits(const uint8_t* field, int* at, int* value) {
  while (*at < kDateFieldLength && std::isspace(field[*at])) ++*at;
  int digits = 0;
  *value = 0;
  while (*at < kDateFieldLength && digits < 2 && std::isdigit(field[*at])) {
    *value = *value * 10 + (field[*at] - '0');
    ++*at;
    ++digits;
  }
  return digits > 0;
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
  int at = 0, month, day, year;
  if (!read_two_digits(field, &at, &month)) return std::nullopt;
  if (at >= kDateFieldLength || field[at++] != '-') return std::nullopt;
  if (!read_two_digits(field, &at, &day)) return std::nullopt;
  if (at >= kDateFieldLength || field[at++] != '-') return std::nullopt;
  if (!read_two_digits(field, &at, &year)) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  return day_number(years_since_1900_of(year), month, day);
}

int16_t day_difference(int16_t a, int16_t b) {
  return wrap16(static_cast<int32_t>(a) - static_cast<int32_t>(b));
}

}  // namespace pelkaro
