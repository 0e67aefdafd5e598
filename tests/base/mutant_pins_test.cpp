// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/day_number.h"

namespace pelkaro {
namespace {

// Each part of a date takes at most two digits: a third one is not part of
// it. Behind the month or the day it stands where the '-' must, so the field
// is no date; behind the year it is left unread.
TEST(DayNumberPins, APartTakesTwoDigitsAndNoMore) {
  struct Case {
    const char* field;
    std::optional<int16_t> value;
  };
  const Case cases[] = {
      {"001-1-12", std::nullopt},
      {"01-123-5", std::nullopt},
      {"1-1-123 ", 32 * 365 + 1},  // 1 January 2012
      {"1-1-12  ", 32 * 365 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(date_field_day_number(reinterpret_cast<const uint8_t*>(c.field)), c.value);
  }
}

}  // namespace
}  // namespace pelkaro
