// find_free_slot steps over stretches of failing probes arithmetically; the
// walk below makes every probe one at a time, exactly as the host does. Both
// must give every user the same slot (or none), whatever the names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/user_file_builder.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

int16_t wrap16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

// The probe sequence one probe at a time: at most slot_count probes, a value
// outside 1 .. slot_count failing without a map test.
std::optional<int16_t> plain_walk(const UserKey& key, const uint8_t* slot_map, int16_t slot_count) {
  int16_t value = home_slot(key, slot_count);
  const int16_t step = probe_step(key, slot_count);
  for (int probe = 0; probe < slot_count; ++probe) {
    if (value >= 1 && value <= slot_count && slot_map[value] == kSlotFree) return value;
    value = wrap16(int32_t{value} + step);
    if (value > slot_count - 1) value = wrap16(int32_t{value} - slot_count);
  }
  return std::nullopt;
}

// Names that make long sequences: high bytes (negative home values and
// steps), second bytes near 255 (steps of -3, -13, ...), printable bytes,
// short and full-length names.
std::string random_name(std::mt19937& rng, int16_t step_zero_c1) {
  std::uniform_int_distribution<int> length_of(1, 31), kind_of(0, 9), any(1, 255), high(128, 255),
      top(0xF0, 0xFF), print('!', '~');
  std::string name(length_of(rng), 'A');
  for (char& c : name) {
    int kind = kind_of(rng);
    c = static_cast<char>(kind < 4 ? high(rng) : kind < 8 ? print(rng) : any(rng));
  }
  if (name.size() > 1) {
    int kind = kind_of(rng);
    if (kind < 3) name[1] = static_cast<char>(top(rng));
    if (kind == 3 && step_zero_c1 != 0) name[1] = static_cast<char>(step_zero_c1);
  }
  return name;
}

// A slot count; one in five is a divisor of 10 * c1 + 7 for some second
// byte c1, so that names with that second byte have a step of 0.
int16_t random_slot_count(std::mt19937& rng, int16_t* step_zero_c1) {
  std::uniform_int_distribution<int> kind_of(0, 4), small(1, 60), medium(61, 3000),
      near_top(32000, 32766), c1_of(-128, 127);
  *step_zero_c1 = 0;
  switch (kind_of(rng)) {
    case 0:
      return static_cast<int16_t>(small(rng));
    case 1:
      return static_cast<int16_t>(medium(rng));
    case 2:
      return static_cast<int16_t>(near_top(rng));
    case 3: {
      int c1 = c1_of(rng);
      int product = std::abs(10 * c1 + 7);
      std::vector<int> divisors;
      for (int d = 2; d <= product; ++d)
        if (product % d == 0) divisors.push_back(d);
      *step_zero_c1 = static_cast<int16_t>(static_cast<uint8_t>(c1));
      return static_cast<int16_t>(divisors[rng() % divisors.size()]);
    }
    default:
      return static_cast<int16_t>(std::uniform_int_distribution<int>(1, 32766)(rng));
  }
}

struct Tally {
  int placed = 0, full = 0, step_zero = 0, negative_step = 0;
};

// Places `users` in order into one slot map, asking both walks for each;
// false after the first user they disagree on.
bool place_with_both(const std::vector<std::string>& users, int16_t slot_count, Tally* tally,
                     const std::string& what) {
  std::vector<uint8_t> map(kSlotMapSize, kSlotFree);
  for (size_t u = 0; u < users.size(); ++u) {
    UserKey key = hash_key(user_record(users[u], 5, "01-01-92").data());
    std::optional<int16_t> fast = find_free_slot(key, map.data(), slot_count);
    std::optional<int16_t> plain = plain_walk(key, map.data(), slot_count);
    EXPECT_EQ(fast, plain) << what << ", slot_count " << slot_count << ", user " << u << ", home "
                           << home_slot(key, slot_count) << ", step "
                           << probe_step(key, slot_count);
    if (fast != plain) return false;
    if (probe_step(key, slot_count) == 0) ++tally->step_zero;
    if (probe_step(key, slot_count) < 0) ++tally->negative_step;
    if (!fast) {
      ++tally->full;
      continue;
    }
    ++tally->placed;
    map[*fast] = kSlotUsed;
  }
  return true;
}

TEST(FindFreeSlotFastPath, PlacesEveryUserOfRandomFilesLikeThePlainWalk) {
  std::mt19937 rng(20240601);
  Tally tally;
  for (int file = 0; file < 300; ++file) {
    int16_t step_zero_c1 = 0;
    int16_t slot_count = random_slot_count(rng, &step_zero_c1);
    // Up to a fifth more users than slots, so files also run full; at most
    // 3000 per file, which still fills the small and medium files.
    int max_users = std::min(3000, slot_count + slot_count / 5 + 1);
    int users = std::uniform_int_distribution<int>(1, max_users)(rng);
    std::vector<std::string> names;
    for (int u = 0; u < users; ++u) names.push_back(random_name(rng, step_zero_c1));
    if (!place_with_both(names, slot_count, &tally, "file " + std::to_string(file))) return;
  }
  // The files reached the cases the stretches are about.
  EXPECT_GT(tally.full, 0);
  EXPECT_GT(tally.step_zero, 0);
  EXPECT_GT(tally.negative_step, tally.placed / 4);
}

// The full-size case: 32766 slots and 20000 names whose steps are all
// negative, most of them small, so the probes fall through the 16-bit wrap
// and come back from the top while the file fills.
TEST(FindFreeSlotFastPath, FullSizeFileOfNegativeStepsLikeThePlainWalk) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(0x80, 0xFF), top(0xF0, 0xFF);
  std::vector<std::string> names;
  for (int u = 0; u < 20000; ++u) {
    std::string name = "??" + std::to_string(u);
    name[0] = static_cast<char>(u % 2 ? any(rng) : 'A' + u % 26);
    name[1] = static_cast<char>(u % 3 ? top(rng) : any(rng));
    names.push_back(name);
  }
  Tally tally;
  ASSERT_TRUE(place_with_both(names, 32766, &tally, "full-size file"));
  EXPECT_EQ(tally.negative_step, 20000);
  EXPECT_GT(tally.placed, 10000);
}

}  // namespace
}  // namespace pelkaro
