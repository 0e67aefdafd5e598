#include "msgfile/renumbering.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/limited_allocator.h"

namespace pelkaro {
namespace {

// The reference: the walk the user pass made for each user before the
// table, backwards over the index.
int16_t walked(const MsgIndex& index, int16_t last_read) {
  if (index.count() == 0) return 0;
  for (size_t i = index.count() - 1; i >= 1; --i) {
    const MsgIndexEntry& e = index[i];
    if (e.goes() || e.number > last_read) continue;
    return e.new_number;
  }
  return index[0].goes() ? 0 : index[0].new_number;
}

struct Entry {
  int16_t number;
  int16_t new_number;  // 0: the message goes
};

struct Fixture {
  Fixture() : alloc(size_t(1) << 30) {
    EXPECT_TRUE(index.allocate(alloc));
    EXPECT_TRUE(table.allocate(alloc));
  }
  void set(const std::vector<Entry>& entries) {
    index.clear();
    for (const Entry& e : entries) {
      const MsgFate fate = e.new_number == 0 ? MsgFate::kTooOld : MsgFate::kStays;
      ASSERT_TRUE(index.append(alloc, MsgIndexEntry{e.number, e.new_number, 1, 0, 0, fate}));
    }
    table.build(index);
  }
  LimitedAllocator alloc;
  MsgIndex index;
  RenumberingTable table;
};

// Messages 3, 5 (removed), 8 and 9 became 1, 2 and 3.
const std::vector<Entry> kRenumbered = {{3, 1}, {5, 0}, {8, 2}, {9, 3}};
// Numbers that passed 32767 and went on from -32768.
const std::vector<Entry> kWrapped = {{32766, 1}, {32767, 2}, {-32768, 3}, {-32767, 0}, {-32766, 4}};

TEST(RenumberingTable, AnswersEachKindOfPointer) {
  struct Case {
    const char* label;
    std::vector<Entry> index;
    int16_t last_read;
    int16_t expected;
  };
  const Case cases[] = {
      {"at_a_message_that_stays", kRenumbered, 8, 2},
      {"at_a_removed_message_the_one_before", kRenumbered, 5, 1},
      {"between_messages", kRenumbered, 7, 1},
      {"at_the_highest", kRenumbered, 9, 3},
      {"above_the_highest", kRenumbered, 32767, 3},
      {"below_the_lowest_takes_the_first", kRenumbered, 1, 1},
      {"zero_takes_the_first", kRenumbered, 0, 1},
      {"negative_takes_the_first", kRenumbered, -32768, 1},
      {"first_removed_gives_0", {{3, 0}, {8, 1}}, 4, 0},
      {"first_removed_a_later_one_answers", {{3, 0}, {8, 1}}, 8, 1},
      {"empty_index_gives_0", {}, 4, 0},
      {"one_entry_answers_all", {{7, 1}}, 9, 1},
      // A wrapped number is below every positive one as a signed value: the
      // wrapped messages, last in the chain, answer every pointer at or above
      // their numbers, positive ones included.
      {"wrapped_pointer_at_the_wrapped_message", kWrapped, -32768, 3},
      {"wrapped_pointer_at_a_removed_one", kWrapped, -32767, 3},
      {"wrapped_pointer_after_the_last", kWrapped, -100, 4},
      {"highest_pointer_answers_the_last_in_the_chain", kWrapped, 32767, 4},
      {"pointer_at_zero_answers_the_last_wrapped", kWrapped, 0, 4},
      // Numbers out of order: the last entry in chain order that qualifies.
      {"out_of_order_last_in_chain_wins", {{1, 1}, {9, 2}, {4, 3}}, 10, 3},
      {"out_of_order_between", {{1, 1}, {9, 2}, {4, 3}}, 3, 1},
      {"same_number_twice_the_later", {{1, 1}, {6, 2}, {6, 3}, {9, 4}}, 6, 3},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    f.set(c.index);
    EXPECT_EQ(f.table.moved(c.last_read), c.expected);
    EXPECT_EQ(walked(f.index, c.last_read), c.expected) << "the reference disagrees";
  }
}

// Indexes as boards leave them: rising numbers with gaps, from anywhere in
// the 16-bit space (so that some wrap), or numbers in no order with
// repeats; messages removed at random, the first one among them at times;
// renumbered from 1, or keeping their numbers.
std::vector<Entry> generated(std::mt19937& rng) {
  std::uniform_int_distribution<int> size(0, 60), coin(0, 9), gap(1, 40);
  std::uniform_int_distribution<int> anywhere(-32768, 32767);
  const int count = size(rng);
  const bool rising = coin(rng) < 7;
  const bool renumbered = coin(rng) < 8;
  std::vector<Entry> entries;
  int number = coin(rng) < 3 ? 32767 - count * 5 : anywhere(rng);
  int16_t next = 0;
  for (int i = 0; i < count; ++i) {
    number = rising ? number + gap(rng) : anywhere(rng) % (coin(rng) < 5 ? 50 : 32768);
    const auto old_number = static_cast<int16_t>(number);  // wraps as the file's field does
    const bool goes = coin(rng) < 3;
    entries.push_back({old_number, goes ? int16_t(0) : renumbered ? ++next : old_number});
  }
  return entries;
}

// Against the walk, on many generated indexes: every number in the index
// and its neighbours, the ends of the number space, 0, and values at random.
TEST(RenumberingTable, AgreesWithTheWalkOnGeneratedIndexes) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> anywhere(-32768, 32767);
  Fixture f;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    f.set(generated(rng));
    std::vector<int> pointers = {0, 1, -1, 32767, -32768, 32766, -32767};
    for (size_t i = 0; i < f.index.count(); ++i) {
      for (int d = -1; d <= 1; ++d) pointers.push_back(f.index[i].number + d);
    }
    for (int i = 0; i < 50; ++i) pointers.push_back(anywhere(rng));
    for (int p : pointers) {
      const auto last_read = static_cast<int16_t>(p);
      ASSERT_EQ(f.table.moved(last_read), walked(f.index, last_read)) << "pointer " << last_read;
    }
  }
}

// Every one of the 65536 pointers, on a few indexes.
TEST(RenumberingTable, AgreesWithTheWalkOverTheWholeNumberSpace) {
  std::mt19937 rng(5);
  Fixture f;
  std::vector<std::vector<Entry>> indexes = {kRenumbered, kWrapped, {}, {{3, 0}}};
  for (int i = 0; i < 12; ++i) indexes.push_back(generated(rng));
  for (const std::vector<Entry>& entries : indexes) {
    f.set(entries);
    for (int p = -32768; p <= 32767; ++p) {
      const auto last_read = static_cast<int16_t>(p);
      ASSERT_EQ(f.table.moved(last_read), walked(f.index, last_read)) << "pointer " << last_read;
    }
  }
}

// Built again for another index, nothing of the first remains.
TEST(RenumberingTable, ABuildReplacesEveryAnswer) {
  Fixture f;
  f.set({{1, 1}, {2, 2}, {30000, 3}});
  f.set({{100, 7}});
  EXPECT_EQ(f.table.moved(30000), 7);
  EXPECT_EQ(f.table.moved(2), 7);
}

// 65536 answers of two bytes, through the Allocator: no more, and a
// refusal when they cannot be had.
TEST(RenumberingTable, TakesItsRoomThroughTheAllocator) {
  LimitedAllocator enough(RenumberingTable::kEntries * sizeof(int16_t));
  RenumberingTable table;
  EXPECT_TRUE(table.allocate(enough));
  EXPECT_EQ(enough.in_use(), size_t{131072});
  LimitedAllocator short_of_it(RenumberingTable::kEntries * sizeof(int16_t) - 1);
  RenumberingTable refused;
  EXPECT_FALSE(refused.allocate(short_of_it));
  EXPECT_FALSE(refused.allocated());
}

}  // namespace
}  // namespace pelkaro
