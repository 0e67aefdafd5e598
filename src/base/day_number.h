// Day numbers: the program's one scale for dates.
//
// (year - 80) * 365 + days before the month + day of the month, years counted
// from 1900 and no leap days, so 1 January 1980 is day 1. Two-digit years as
// stored in the message and users files read 80-99 as 1980-1999 and 00-79 as
// 2000-2079; today is counted the same way from the clock's years since 1900
// (2026 is 126). The sum is held modulo 65536 as a 16-bit signed number, so a
// difference of two day numbers taken in 16 bits is the right age.
#pragma once

#include <cstdint>
#include <optional>

namespace pelkaro {

// years_since_1900 as the clock gives it (92, 126); month 1-12 (checked by the caller).
int16_t day_number(int years_since_1900, int month, int day);

// Two-digit year of a stored date into years since 1900.
int years_since_1900_of(int two_digit_year);

// The day number of an eight-byte mm-dd-yy date field, read like "%2u-%2u-%2u"
// within the field's own bytes. No value when the field does not read as three
// numbers or the month lies outside 1 to 12.
std::optional<int16_t> date_field_day_number(const uint8_t* field);

// a - b in 16-bit signed arithmetic (the age of a date), wrapping explicitly.
int16_t day_difference(int16_t a, int16_t b);

}  // namespace pelkaro
