// The jump tables must give every user the slot the plain walk gives (or
// none where it finds none), after every user of a file, whatever the names
// and the slot count, and with any amount of memory for the tables.
#include "users/free_slot_finder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testing/limited_allocator.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

UserKey key_of(const std::string& name) {
  UserKey key;
  for (size_t i = 0; i < name.size() && i < 31; ++i) key.bytes[i] = static_cast<uint8_t>(name[i]);
  key.length = static_cast<int>(std::min<size_t>(name.size(), 31));
  return key;
}

// The kinds of names a file is made of.
enum class Names {
  kRandom,     // any bytes, one to 31 of them
  kShort,      // one and two bytes
  kOneChain,   // first, second, middle and last bytes shared: one probe sequence
  kFewChains,  // a handful of homes and steps
  kHighBytes,  // negative homes and steps, steps of -3, -13, ...
  kStepZero,   // most second bytes give a step of 0 for this slot count
};

struct FileCase {
  const char* what;
  Names names;
};

class NameMaker {
 public:
  NameMaker(std::mt19937& rng, int16_t slot_count) : rng_(rng) {
    // A second byte whose step is 0 here, when there is one.
    for (int c1 = -128; c1 < 128; ++c1) {
      if ((10 * c1 + 7) % slot_count == 0) step_zero_ = static_cast<char>(c1);
    }
    for (char& c : chain_) c = static_cast<char>(byte(1, 255));
  }

  std::string make(Names kind) {
    switch (kind) {
      case Names::kRandom: {
        std::string name(static_cast<size_t>(byte(1, 31)), 'A');
        for (char& c : name) c = static_cast<char>(byte(1, 255));
        return name;
      }
      case Names::kShort: {
        std::string name(1, static_cast<char>(byte(1, 255)));
        if (byte(0, 1)) name += static_cast<char>(byte(1, 255));
        return name;
      }
      case Names::kOneChain:
      case Names::kFewChains: {
        // Length 21: the middle byte is byte 10. Bytes 2 to 9 and 11 to 19
        // only make the names different.
        const int chain = kind == Names::kOneChain ? 0 : byte(0, 3);
        std::string name(21, 'x');
        for (char& c : name) c = static_cast<char>(byte('a', 'z'));
        name[0] = chain_[chain];
        name[1] = chain_[chain + 1];
        name[10] = chain_[chain + 2];
        name[20] = chain_[chain + 3];
        return name;
      }
      case Names::kHighBytes: {
        std::string name = "??" + std::to_string(byte(0, 99999));
        name[0] = static_cast<char>(byte(0, 1) ? byte(0x80, 0xFF) : byte('A', 'Z'));
        name[1] = static_cast<char>(byte(0, 3) ? byte(0xF0, 0xFF) : byte(0x80, 0xFF));
        return name;
      }
      case Names::kStepZero: {
        std::string name = make(Names::kRandom) + "yz";
        if (step_zero_ != 0 && byte(0, 3) != 0) name[1] = step_zero_;
        return name;
      }
    }
    return "A";
  }

 private:
  int byte(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  std::mt19937& rng_;
  char step_zero_ = 0;
  char chain_[8] = {};
};

struct Tally {
  int lookups = 0, placed = 0, too_full = 0;
};

// Places `users` names of one kind into an empty slot map, asking the plain
// walk and the finder for each and marking the slot used; a user that finds
// no slot is passed over and the next one placed, so that a file keeps
// filling after it is too full for some. False at the first disagreement.
bool place_both_ways(std::mt19937& rng, int16_t slot_count, Names kind, int users, Allocator& alloc,
                     size_t budget, Tally* tally, int short_walk = kFreeSlotShortWalk) {
  std::vector<uint8_t> map(kSlotMapSize, kSlotFree);
  FreeSlotFinder finder(alloc, map.data(), slot_count, budget, short_walk);
  NameMaker names(rng, slot_count);
  for (int u = 0; u < users; ++u) {
    const std::string name = names.make(kind);
    const UserKey key = key_of(name);
    const std::optional<int16_t> plain = find_free_slot(key, map.data(), slot_count);
    const std::optional<int16_t> fast = finder.find(key);
    ++tally->lookups;
    EXPECT_EQ(fast, plain) << "slot_count " << slot_count << ", user " << u << ", home "
                           << home_slot(key, slot_count) << ", step "
                           << probe_step(key, slot_count);
    if (fast != plain) return false;
    if (!plain) {
      ++tally->too_full;
      continue;
    }
    ++tally->placed;
    map[*plain] = kSlotUsed;
  }
  return true;
}

constexpr FileCase kFileCases[] = {
    {"random names", Names::kRandom},       {"one- and two-byte names", Names::kShort},
    {"one shared chain", Names::kOneChain}, {"four chains", Names::kFewChains},
    {"high bytes", Names::kHighBytes},      {"steps of 0", Names::kStepZero},
};

// Every slot count from 1 to 80 and a spread of larger ones up to the
// largest, each filled past full with every kind of names; with tables from
// the first lookup on, and with tables only for steps that walk far.
TEST(FreeSlotFinder, PlacesEveryUserLikeThePlainWalk) {
  std::mt19937 rng(1992);
  std::vector<int16_t> counts;
  for (int n = 1; n <= 80; ++n) counts.push_back(static_cast<int16_t>(n));
  for (int n : {127, 128, 255, 256, 257, 1000, 1351, 4093, 4096, 12345, 16384}) {
    counts.push_back(static_cast<int16_t>(n));
  }
  for (int i = 0; i < 12; ++i) {
    counts.push_back(static_cast<int16_t>(std::uniform_int_distribution<int>(81, 32766)(rng)));
  }
  HeapAllocator heap;
  for (int short_walk : {0, kFreeSlotShortWalk}) {
    for (const FileCase& c : kFileCases) {
      Tally tally;
      for (int16_t n : counts) {
        // More users than slots for the small files, so they run full; at
        // most 2500 per file, as many as the plain walk of a chain allows
        // quickly.
        const int users = std::min<int>(n + n / 4 + 2, 2500);
        ASSERT_TRUE(place_both_ways(rng, n, c.names, users, heap, kFreeSlotFinderBudget, &tally,
                                    short_walk))
            << c.what << ", short walk " << short_walk;
      }
      // The files got full, and most users found a slot.
      EXPECT_GT(tally.too_full, 0) << c.what;
      EXPECT_GT(tally.placed, tally.lookups / 2) << c.what;
    }
  }
}

// The largest file: one shared chain and names with high bytes fill every
// slot their sequences reach, and then some more users find none.
TEST(FreeSlotFinder, FullSizeFilesRunFullAtTheSameUser) {
  struct Case {
    const char* what;
    Names names;
    int users;
  };
  for (const Case& c : {Case{"one shared chain", Names::kOneChain, 33000},
                        Case{"high bytes", Names::kHighBytes, 26000}}) {
    std::mt19937 rng(7);
    HeapAllocator heap;
    Tally tally;
    ASSERT_TRUE(place_both_ways(rng, 32766, c.names, c.users, heap, kFreeSlotFinderBudget, &tally))
        << c.what;
    EXPECT_GT(tally.too_full, 0) << c.what;
    EXPECT_GT(tally.placed, 10000) << c.what;
  }
}

// Too little memory for the tables: every step left without a table takes
// the plain walk, and the answers stay the same.
TEST(FreeSlotFinder, StepsWithoutATableTakeThePlainWalk) {
  const int16_t n = 3001;
  const size_t table = (size_t(n) + 1) * 4;
  struct Case {
    const char* what;
    size_t budget;
    size_t memory;
    int tables;  // tables the lookups can have
  };
  const Case cases[] = {
      {"no budget", 0, size_t(1) << 30, 0},
      {"budget for one table", table, size_t(1) << 30, 1},
      {"budget for three tables", 3 * table + table / 2, size_t(1) << 30, 3},
      {"allocator refuses the block", kFreeSlotFinderBudget, table, 0},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(11);
    LimitedAllocator memory(c.memory);
    std::vector<uint8_t> map(kSlotMapSize, kSlotFree);
    FreeSlotFinder finder(memory, map.data(), n, c.budget);
    NameMaker names(rng, n);
    int lookups = 0;
    for (int u = 0; u < 3500; ++u) {
      const UserKey key = key_of(names.make(Names::kHighBytes));
      const std::optional<int16_t> plain = find_free_slot(key, map.data(), n);
      ASSERT_EQ(finder.find(key), plain) << c.what << ", user " << u;
      ++lookups;
      if (plain) map[*plain] = kSlotUsed;
    }
    EXPECT_EQ(finder.tables(), c.tables) << c.what;
    if (c.tables == 0) {
      EXPECT_EQ(finder.plain_walks(), lookups) << c.what;
    } else {
      EXPECT_GT(finder.plain_walks(), 0) << c.what;
      EXPECT_LT(finder.plain_walks(), lookups) << c.what;
    }
  }
}

}  // namespace
}  // namespace pelkaro
