// The tests' own placement (support/user_file_builder) against the worked
// examples of the slot rules, so that the files it builds can stand as
// expected results: the home slot, the step, a probe of 0 that fails
// without a look, and the blank record in every slot left over.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/user_file_builder.h"

namespace pelkaro {
namespace {

// The slot (from 1) that holds a record whose security level is `level`.
int slot_of_level(const std::vector<uint8_t>& file, int16_t level) {
  for (size_t s = 0; s < file.size() / kUserRecordSize; ++s) {
    const uint8_t* rec = &file[s * kUserRecordSize];
    if (rec[0] != ' ' && rec[46] == (level & 0xFF) && rec[47] == ((level >> 8) & 0xFF))
      return int(s) + 1;
  }
  return 0;
}

TEST(PlacedUsersFile, OneLetterKeyInTenSlotsProbesNineSixThreeZeroSeven) {
  std::vector<UserRecord> xs;
  for (int16_t level = 1; level <= 11; ++level) xs.push_back(user_record("X", level, "01-02-92"));
  const std::vector<uint8_t> file = placed_users_file(xs, 10);
  ASSERT_EQ(file.size(), 10u * kUserRecordSize);
  // 9, 6, 3, 0 (fails), 7, 4, 1, 8, 5, 2: slot 10 is never probed, and the
  // tenth X finds no slot.
  const int want[] = {9, 6, 3, 7, 4, 1, 8, 5, 2, 0, 0};
  for (int16_t level = 1; level <= 11; ++level)
    EXPECT_EQ(slot_of_level(file, level), want[level - 1]) << level;
  // Slot 10 holds the blank record: 128 blanks but the level -32000.
  std::vector<uint8_t> blank(kUserRecordSize, ' ');
  blank[46] = 0x00;
  blank[47] = 0x83;
  EXPECT_TRUE(std::equal(blank.begin(), blank.end(), file.end() - kUserRecordSize));
}

TEST(PlacedUsersFile, NamesOfTheWorkedExamplesInFiveHundredSlots) {
  const std::vector<uint8_t> file = placed_users_file(
      {user_record("SMITH", 1, "01-02-92"), user_record("SMITH", 2, "01-02-92"),
       user_record("JOHN DOE", 3, "01-02-92"), user_record("SMITH\t ", 4, "01-02-92"),
       user_record("NEWUSER", 5, "01-02-92")},
      500);
  EXPECT_EQ(slot_of_level(file, 1), 103);  // home 103
  EXPECT_EQ(slot_of_level(file, 2), 380);  // step 277
  EXPECT_EQ(slot_of_level(file, 3), 250);  // the key without its blanks
  EXPECT_EQ(slot_of_level(file, 4), 157);  // a tab is trimmed like a blank
  EXPECT_EQ(slot_of_level(file, 5), 0);    // a placeholder is passed over
}

}  // namespace
}  // namespace pelkaro
