/*
 * Checks the 16-bit day numbers from which ages are computed: how they are counted from a date,
 * how they are read from a text field, and how their difference survives the wrap past 32767.
 */
#include "base/day_number.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkaro {
namespace {

// Only a pointer is passed on, without a length, so a field here needs at least eight characters.
std::optional<int16_t> of(const std::string& field) {
  return date_field_day_number(reinterpret_cast<const uint8_t*>(field.data()));
}

TEST(DayNumber, CountsFrom1January1980WithoutLeapDays) {
  EXPECT_EQ(day_number(80, 1, 1), 1);
  // 365 + 2: the leap day of 1980 is not counted.
  EXPECT_EQ(day_number(81, 1, 2), 367);
  // 334 is the number of days before December in a year of 365.
  EXPECT_EQ(day_number(99, 12, 31), 19 * 365 + 334 + 31);
  EXPECT_EQ(day_number(126, 12, 22), 46 * 365 + 334 + 22);
  // 2079 passes 32767 and wraps; the 16-bit difference is still the age.
  int16_t late = day_number(179, 12, 31);
  EXPECT_LT(late, 0);
  EXPECT_EQ(day_difference(late, day_number(179, 12, 30)), 1);
}

TEST(DayNumber, DateFieldsReadTwoDigitYearsAcross2000) {
  struct Case {
    const char* field;
    std::optional<int16_t> value;
  };
  const Case cases[] = {
      {"01-01-80", 1},
      {"12-31-99", 19 * 365 + 334 + 31},
      {"01-01-00", 20 * 365 + 1},
      {"12-22-26", 46 * 365 + 334 + 22},
      {" 1- 5-92", 12 * 365 + 5},
      {"1-05-92 ", 12 * 365 + 5},
      {"01-05-9x", 29 * 365 + 5},    // one digit of year: 2009
      {"01-05-2009", 40 * 365 + 5},  // eight bytes: "01-05-20"
      {"13-01-92", std::nullopt},
      {"00-01-92", std::nullopt},
      {"01/05/92", std::nullopt},
      {"        ", std::nullopt},
      {"01-05-  ", std::nullopt},
      {"+1-05-92", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(of(c.field), c.value);
  }
}

TEST(DayNumber, AgesAreSixteenBitDifferences) {
  EXPECT_EQ(day_difference(100, 101), -1);
  // The plain difference is -65535, which is 1 in 16 bits.
  EXPECT_EQ(day_difference(-32768, 32767), 1);
}

}  // namespace
}  // namespace pelkaro
