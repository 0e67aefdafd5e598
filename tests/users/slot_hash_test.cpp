#include "users/slot_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/user_file_builder.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

std::string key_text(const UserKey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes.data()), key.length);
}

UserKey key_of(const std::string& name) {
  return hash_key(user_record(name, 10, "").data());
}

// A slot map with every slot free except `taken`.
std::vector<uint8_t> map_taking(const std::vector<int16_t>& taken) {
  std::vector<uint8_t> map(kSlotMapSize, kSlotFree);
  for (int16_t s : taken) map[s] = kSlotUsed;
  return map;
}

struct KeyCase {
  const char* label;
  std::string name;  // the record's first 31 bytes, blank-padded
  std::string key;
};

class HashKey : public testing::TestWithParam<KeyCase> {};

TEST_P(HashKey, TakesTheNameUpToNulWithTrailingSpaceClassRemoved) {
  EXPECT_EQ(key_text(key_of(GetParam().name)), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HashKey,
    testing::Values(KeyCase{"trailing_blanks", "SMITH", "SMITH"},
                    KeyCase{"tab_before_blanks", "SMITH\t", "SMITH"},
                    KeyCase{"cr_lf_vt_ff_before_blanks", "SMITH\r\n\v\f", "SMITH"},
                    KeyCase{"inner_blank_kept", "JOHN DOE", "JOHN DOE"},
                    KeyCase{"nul_at_byte_5_ends_the_key", std::string("SMITH\0XYZ", 9), "SMITH"},
                    KeyCase{"high_bytes_are_no_space", "AB\xA0\xFF", "AB\xA0\xFF"},
                    KeyCase{"only_space_class_keeps_first_byte", "\t \r", "\t"},
                    KeyCase{"full_31_bytes", std::string(31, 'Q'), std::string(31, 'Q')}),
    RowLabel());

struct SequenceCase {
  const char* label;
  std::string name;
  int16_t slot_count;
  int16_t home;
  int16_t step;
  std::vector<int16_t> in_range_probes;  // the first values of the sequence that look at the map
};

class ProbeSequence : public testing::TestWithParam<SequenceCase> {};

// Taking the probed slots one by one shows the sequence find_free_slot walks.
TEST_P(ProbeSequence, VisitsTheWorkedValuesInOrder) {
  const SequenceCase& c = GetParam();
  UserKey key = key_of(c.name);
  EXPECT_EQ(home_slot(key, c.slot_count), c.home);
  EXPECT_EQ(probe_step(key, c.slot_count), c.step);
  std::vector<int16_t> taken;
  for (int16_t expected : c.in_range_probes) {
    EXPECT_EQ(find_free_slot(key, map_taking(taken).data(), c.slot_count), expected)
        << "after taking " << taken.size() << " slots";
    taken.push_back(expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ProbeSequence,
    testing::Values(
        SequenceCase{"smith", "SMITH", 500, 103, 277, {103, 380, 157, 434, 211, 488, 265, 42}},
        SequenceCase{"john_doe_middle_byte_is_key_3", "JOHN DOE", 500, 250, 297, {250, 47, 344}},
        // 9, 6, 3, then 0 (no map test), 7, 4, 1, 8, 5, 2; slot 10 never comes.
        SequenceCase{"x_one_byte_key", "X", 10, 9, 7, {9, 6, 3, 7, 4, 1, 8, 5, 2}},
        // h = -7168: home -7167, step -1273; the values fall through -32768,
        // come back as 31636 on the 22nd probe and fall from there.
        SequenceCase{"high_bytes_negative_home_and_step",
                     "\xC0\x80",
                     32766,
                     -7167,
                     -1273,
                     {31636, 30363, 29090}},
        SequenceCase{"high_second_byte_walks_down", "A\x80", 32766, 7023, -1273, {7023, 5750}},
        // Sixteen values up to 31948, then the 16-bit sum passes 32767 and
        // turns negative; 27 failing probes later it is back at 768.
        SequenceCase{"positive_step_passes_32767",
                     "zz",
                     32766,
                     13543,
                     1227,
                     {13543, 14770, 15997, 17224, 18451, 19678, 20905, 22132, 23359, 24586, 25813,
                      27040, 28267, 29494, 30721, 31948, 768}}),
    RowLabel());

TEST(FindFreeSlot, SlotCountIsReachedOnlyAsTheHomeSlot) {
  // X with 10 slots: every slot but 10 taken, and 10 is never probed.
  EXPECT_EQ(find_free_slot(key_of("X"), map_taking({1, 2, 3, 4, 5, 6, 7, 8, 9}).data(), 10),
            std::nullopt);
  // h = 9768 for X: with 9769 slots the home value is slot_count itself.
  EXPECT_EQ(home_slot(key_of("X"), 9769), 9769);
  EXPECT_EQ(find_free_slot(key_of("X"), map_taking({}).data(), 9769), 9769);
}

TEST(FindFreeSlot, SlotCountOneTakesOneUserOnly) {
  UserKey key = key_of("ANYONE");
  EXPECT_EQ(home_slot(key, 1), 1);
  EXPECT_EQ(probe_step(key, 1), 0);
  EXPECT_EQ(find_free_slot(key, map_taking({}).data(), 1), 1);
  EXPECT_EQ(find_free_slot(key, map_taking({1}).data(), 1), std::nullopt);
}

TEST(FindFreeSlot, StepZeroWithTakenHomeFindsNothing) {
  // 10 * 'A' + 7 = 657 = 9 * 73: with 73 slots "JA" has step 0 and home 30.
  UserKey key = key_of("JA");
  EXPECT_EQ(probe_step(key, 73), 0);
  EXPECT_EQ(find_free_slot(key, map_taking({}).data(), 73), 30);
  EXPECT_EQ(find_free_slot(key, map_taking({30}).data(), 73), std::nullopt);
}

TEST(FindFreeSlot, NegativeSequenceThatNeverComesBackWithinTheProbesFindsNothing) {
  // With 40 slots the key "\xC0\x80" starts at -7 (h = -7168) and falls by
  // 33 per probe: all 40 probes lie below 1 and none looks at the map.
  UserKey key = key_of("\xC0\x80");
  EXPECT_EQ(home_slot(key, 40), -7);
  EXPECT_EQ(probe_step(key, 40), -33);
  EXPECT_EQ(find_free_slot(key, map_taking({}).data(), 40), std::nullopt);
}

}  // namespace
}  // namespace pelkaro
