// reach_of_users labels runs of used slots instead of walking each user's
// probe sequence; plain_reach below walks it probe by probe, exactly as the
// host's lookup does. Both must give every user the same answer on every file: every small slot
// count, steps of 0 and below, homes of 0 and below, names crowded onto one chain, the same name
// twice, and slot counts near the top where sums wrap in 16 bits.
#include "users/lookup_reach.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/user_file_builder.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

using Kind = Reach::Kind;

// The reference: the lookup of the user in `slot`, walked probe by probe.
Reach plain_reach(const uint8_t* records, int16_t n, int16_t slot) {
  auto at = [&](int v) { return records + size_t(v - 1) * kUserRecordSize; };
  if (slot_state(at(slot)) != SlotState::kUser) return Reach{};
  const UserKey key = hash_key(at(slot));
  const int16_t step = probe_step(key, n);
  int16_t value = home_slot(key, n);
  for (int probe = 0; probe < n; ++probe) {
    if (value >= 1 && value <= n) {
      if (slot_state(at(value)) == SlotState::kEmpty) return Reach{Kind::kFreeSlotFirst, value};
      const UserKey there = hash_key(at(value));
      if (there.length == key.length && there.bytes == key.bytes) {
        return Reach{value == slot ? Kind::kReached : Kind::kSameNameFirst, value};
      }
    }
    value = next_probe(value, step, n);
  }
  return Reach{Kind::kOutOfProbes, 0};
}

std::string kind_name(Kind k) {
  switch (k) {
    case Kind::kNoUser:
      return "no user";
    case Kind::kReached:
      return "reached";
    case Kind::kFreeSlotFirst:
      return "free slot first";
    case Kind::kSameNameFirst:
      return "same name first";
    case Kind::kOutOfProbes:
      return "out of probes";
  }
  return "?";
}

// How the names of one file are drawn.
enum class Names {
  kPrintable,    // letters and blanks: positive steps
  kHostile,      // bytes of 128 and more: homes of 0 and below, negative steps
  kCrowded,      // one second byte and a few first bytes: one long shared chain
  kOneStepUp,    // second byte Q, any letters elsewhere: many homes on the runs of one step
  kOneStepDown,  // the same with second byte 0xFD: a negative step
  kMixed,
};

std::string draw_name(std::mt19937& rng, Names names, int16_t zero_step_c1) {
  std::uniform_int_distribution<int> length_of(1, 12), letter('A', 'Z'), high(128, 255),
      any(1, 255), coin(0, 9);
  std::string name(length_of(rng), 'A');
  for (char& c : name) c = static_cast<char>(letter(rng));
  Names kind = names;
  if (kind == Names::kMixed) kind = static_cast<Names>(coin(rng) % 3);
  switch (kind) {
    case Names::kHostile:
      for (char& c : name) c = static_cast<char>(coin(rng) < 5 ? high(rng) : any(rng));
      if (name[0] == ' ') name[0] = 'X';
      break;
    case Names::kCrowded:
      name[0] = static_cast<char>("AB\xF0\xFE"[coin(rng) % 4]);
      if (name.size() < 2) name += 'Q';
      name[1] = static_cast<char>(coin(rng) < 5 ? 0xFD : 'Q');
      break;
    case Names::kOneStepUp:
    case Names::kOneStepDown:
      if (name.size() < 2) name += 'Q';
      name[1] = static_cast<char>(kind == Names::kOneStepUp ? 'Q' : 0xFD);
      break;
    default:
      break;
  }
  // Some names get the second byte that makes a step of 0.
  if (zero_step_c1 != 0 && name.size() > 1 && coin(rng) == 0) {
    name[1] = static_cast<char>(zero_step_c1);
  }
  return name;
}

// The second byte c1 (as a signed byte) for which 10 * c1 + 7 is a multiple
// of the slot count, or 0 when there is none.
int16_t zero_step_byte(int n) {
  for (int c1 = -128; c1 <= 127; ++c1) {
    if (c1 != 0 && (10 * c1 + 7) % n == 0) return static_cast<int16_t>(c1);
  }
  return 0;
}

// A file of `n` slots: `users` names placed by the placement rule (so most
// are reached), then damaged: some slots emptied under the chains (unless
// `keep_full`: then only the probe count decides), some users moved to a
// random slot, some names written twice.
std::vector<uint8_t> draw_file(std::mt19937& rng, int n, int users, Names names,
                               bool keep_full = false) {
  const int16_t zc1 = zero_step_byte(n);
  std::vector<UserRecord> list;
  for (int i = 0; i < users; ++i) {
    list.push_back(user_record(draw_name(rng, names, zc1), 5, "01-01-92"));
  }
  std::vector<uint8_t> file = placed_users_file(list, static_cast<int16_t>(n));
  std::uniform_int_distribution<int> slot_of(1, n), coin(0, 9);
  auto at = [&](int slot) { return &file[size_t(slot - 1) * kUserRecordSize]; };
  const int damage = 1 + n / 8;
  for (int i = 0; i < damage; ++i) {
    const int kind = coin(rng);
    const int a = slot_of(rng), b = slot_of(rng);
    if (kind < 3 && !keep_full) {
      at(a)[0] = kind == 0 ? '\0' : ' ';  // an empty slot in the middle of chains
    } else if (kind < 6) {
      std::swap_ranges(at(a), at(a) + kUserRecordSize, at(b));  // users off their slots
    } else if (kind < 8) {
      std::copy(at(a), at(a) + kUserRecordSize, at(b));  // the same name twice
    } else if (kind == 8 && !keep_full) {
      const UserRecord placeholder = user_record("NEWUSER", 0, "01-01-80");
      std::copy(placeholder.begin(), placeholder.end(), at(a));
    }
  }
  return file;
}

// The fast answers against the plain walk for every slot, and the plain
// walk's "reached" against an independent lookup built on find_free_slot.
void expect_same_answers(const std::vector<uint8_t>& file, int n, const std::string& what) {
  const auto slot_count = static_cast<int16_t>(n);
  const std::vector<Reach> fast = reach_of_users(file.data(), slot_count);
  ASSERT_EQ(fast.size(), size_t(n) + 1) << what;
  int mismatches = 0;
  for (int s = 1; s <= n && mismatches < 5; ++s) {
    const Reach plain = plain_reach(file.data(), slot_count, static_cast<int16_t>(s));
    if (!(fast[s] == plain)) {
      ++mismatches;
      ADD_FAILURE() << what << ", slot " << s << ": fast " << kind_name(fast[s].kind) << " at "
                    << fast[s].at << ", plain " << kind_name(plain.kind) << " at " << plain.at;
    }
    // The reference lookup compares the 31 name bytes, not the trimmed
    // key: "X" and "X<tab>" are one name to plain_reach, two to it.
    const uint8_t* rec = &file[size_t(s - 1) * kUserRecordSize];
    if (slot_state(rec) == SlotState::kUser && plain.kind != Kind::kSameNameFirst) {
      UserRecord user;
      std::copy(rec, rec + kUserRecordSize, user.begin());
      const std::optional<int16_t> ends = lookup_slot(file, user);
      EXPECT_EQ(plain.kind == Kind::kReached, ends && *ends == s) << what << ", slot " << s;
    }
  }
}

TEST(LookupReach, FastAnswersEqualThePlainWalkOnEverySmallSlotCount) {
  std::mt19937 rng(20261222);
  for (int n = 1; n <= 90; ++n) {
    for (Names names : {Names::kPrintable, Names::kHostile, Names::kCrowded, Names::kMixed}) {
      for (int fill : {1, 2, 3}) {  // a third, two thirds, all of the slots asked for
        const int users = std::max(1, n * fill / 3 + (fill == 3 ? 2 : 0));
        const auto file = draw_file(rng, n, users, names);
        expect_same_answers(file, n,
                            "n " + std::to_string(n) + ", names " +
                                std::to_string(static_cast<int>(names)) + ", fill " +
                                std::to_string(fill));
      }
    }
  }
}

// Files with no empty slot: a lookup ends only at its name or after
// slot_count probes, so a user first met at the last probe, or one later,
// tells whether the probes are counted exactly.
TEST(LookupReach, FastAnswersEqualThePlainWalkOnFullFiles) {
  std::mt19937 rng(1992);
  for (int n = 1; n <= 90; ++n) {
    for (Names names : {Names::kHostile, Names::kMixed}) {
      for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> file = draw_file(rng, n, 3 * n, names, true);
        // Slots no name was placed into get a name of their own.
        for (int s = 1; s <= n; ++s) {
          uint8_t* rec = &file[size_t(s - 1) * kUserRecordSize];
          if (slot_state(rec) != SlotState::kEmpty) continue;
          const UserRecord filler = user_record(draw_name(rng, names, 0), 5, "01-01-92");
          std::copy(filler.begin(), filler.end(), rec);
        }
        expect_same_answers(file, n, "full, n " + std::to_string(n));
      }
    }
  }
}

TEST(LookupReach, FastAnswersEqualThePlainWalkOnLargeFiles) {
  std::mt19937 rng(7);
  // Slot counts where home + step passes 32767, where wrapped values come
  // back from above slot_count, and ordinary sizes; names crowded onto a few
  // chains so that the runs are long and merge.
  for (int n : {32766, 32765, 32700, 32000, 31500, 20011, 16384, 4096, 1000, 999, 127}) {
    for (Names names : {Names::kHostile, Names::kCrowded, Names::kMixed}) {
      const int users = std::min(n, 400);
      const auto file = draw_file(rng, n, users, names);
      expect_same_answers(file, n, "n " + std::to_string(n));
    }
  }
}

// Files nearly full of names of one step and many homes: long runs that
// lookups enter in the middle and leave into other runs, labelled in every
// order, with slots emptied, users moved and names written twice.
TEST(LookupReach, FastAnswersEqualThePlainWalkOnNearlyFullFilesOfOneStep) {
  std::mt19937 rng(2026);
  for (int n : {2000, 1999, 1024, 331}) {
    for (Names names : {Names::kOneStepUp, Names::kOneStepDown}) {
      const auto file = draw_file(rng, n, n * 19 / 20, names);
      expect_same_answers(
          file, n, "n " + std::to_string(n) + ", names " + std::to_string(static_cast<int>(names)));
    }
  }
}

// Thousands of names with one home slot and one step: all on one chain, the
// case a walk per user makes quadratic. Placed in order, then slots of the
// chain emptied; every 7th user is compared with the plain walk.
TEST(LookupReach, NamesCrowdedOntoOneChain) {
  const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (uint8_t second : {uint8_t{'B'}, uint8_t{0xFD}}) {  // a positive and a negative step
    std::vector<UserRecord> users;
    for (int i = 0; i < 3000; ++i) {
      // Same first, second, middle and last byte: same home, same step.
      std::string name = "A";
      name += static_cast<char>(second);
      name += chars[i % 36];
      name += 'M';
      name += chars[(i / 36) % 36];
      name += chars[(i / 1296) % 36];
      name += 'Z';
      users.push_back(user_record(name, 5, "01-01-92"));
    }
    const int16_t n = 32766;
    std::vector<uint8_t> file = placed_users_file(users, n);
    const std::vector<Reach> before = reach_of_users(file.data(), n);
    int reached = 0;
    for (const Reach& r : before) reached += r.kind == Kind::kReached;
    EXPECT_EQ(reached, 3000) << "placed in order, every user is found";
    // Empty every 500th slot of the chain: the users behind it are lost.
    int emptied = 0;
    for (int s = 1; s <= n; ++s) {
      if (before[s].kind == Kind::kReached && ++emptied % 500 == 0) {
        file[size_t(s - 1) * kUserRecordSize] = ' ';
      }
    }
    const std::vector<Reach> after = reach_of_users(file.data(), n);
    int lost = 0;
    for (int s = 1; s <= n; ++s) {
      lost += after[s].kind == Kind::kFreeSlotFirst;
      if (s % 7 == 0) {
        EXPECT_TRUE(after[s] == plain_reach(file.data(), n, static_cast<int16_t>(s))) << s;
      }
    }
    EXPECT_GT(lost, 2000);
  }
}

// A small fixture where each answer is known from the sequence by hand:
// slot_count 10, the one-character key X probes 9, 6, 3, 0, 7, 4, 1, 8, 5, 2.
TEST(LookupReach, NamesOneSequenceByHand) {
  const UserRecord x = user_record("X", 5, "01-01-92");
  const UserRecord y = user_record("Y", 5, "01-01-92");  // home 10, step 7: 10, 7, 4, 1, 8 ...
  struct Case {
    const char* what;
    std::vector<std::pair<int, const UserRecord*>> slots;  // slot, record; the rest empty
    int asked;
    Reach want;
  };
  const std::vector<Case> cases = {
      {"at its home", {{9, &x}}, 9, {Kind::kReached, 9}},
      {"behind used slots", {{9, &y}, {6, &y}, {3, &y}, {7, &x}}, 7, {Kind::kReached, 7}},
      {"behind a free slot", {{9, &y}, {7, &x}}, 7, {Kind::kFreeSlotFirst, 6}},
      {"the same name earlier", {{9, &y}, {6, &x}, {3, &y}, {7, &x}}, 7, {Kind::kSameNameFirst, 6}},
      {"slot 10, never probed",
       {{9, &y}, {6, &y}, {3, &y}, {7, &y}, {4, &y}, {1, &y}, {8, &y}, {5, &y}, {2, &y}, {10, &x}},
       10,
       {Kind::kOutOfProbes, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file(10 * kUserRecordSize, ' ');
    for (auto [slot, rec] : c.slots) {
      std::copy(rec->begin(), rec->end(), file.begin() + (slot - 1) * kUserRecordSize);
    }
    const Reach fast = reach_of_users(file.data(), 10)[c.asked];
    const Reach plain = plain_reach(file.data(), 10, static_cast<int16_t>(c.asked));
    EXPECT_EQ(kind_name(fast.kind), kind_name(c.want.kind)) << c.what;
    EXPECT_EQ(fast.at, c.want.at) << c.what;
    EXPECT_TRUE(plain == c.want) << c.what;
  }
}

// slot_count 222, the key 0x81 0xD3: home -28, step -221; the probes fall
// through the values below 1 and come back into the file at slot 18 after
// exactly 222 moves, one more than a lookup makes. Slot 18 is never probed,
// empty or used.
TEST(LookupReach, AFirstSlotInRangeOneProbeTooLateIsNeverProbed) {
  const int16_t n = 222;
  const UserRecord late = user_record("\x81\xD3", 5, "01-01-92");
  const UserKey key = hash_key(late.data());
  ASSERT_EQ(home_slot(key, n), -28);
  ASSERT_EQ(probe_step(key, n), -221);
  for (bool slot_18_used : {false, true}) {
    std::vector<uint8_t> file(size_t(n) * kUserRecordSize, ' ');
    std::copy(late.begin(), late.end(), file.begin() + 4 * kUserRecordSize);  // slot 5
    if (slot_18_used) {
      const UserRecord other = user_record("OTHER", 5, "01-01-92");
      std::copy(other.begin(), other.end(), file.begin() + 17 * kUserRecordSize);
    }
    const Reach got = reach_of_users(file.data(), n)[5];
    EXPECT_EQ(kind_name(got.kind), kind_name(Kind::kOutOfProbes)) << slot_18_used;
    EXPECT_TRUE(got == plain_reach(file.data(), n, 5)) << slot_18_used;
  }
}

}  // namespace
}  // namespace pelkaro
