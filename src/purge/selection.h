// Choosing the messages that go and numbering the ones that stay: pure
// functions over the MsgIndex that print nothing. An entry that goes keeps
// its number and gets the reason as its fate; the ones that stay keep their
// numbers until renumber_messages gives them 1, 2, 3 ... as new numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "msgfile/index.h"

namespace pelkaro {

struct SelectionCounts {
  int16_t deleted = 0;
  int16_t active = 0;
};

// Renumbered messages carry their number in a four-digit field.
constexpr int16_t kHighestNewNumber = 9999;

// The age test of remove_by_age for one entry: kTooOld, kDatedAfterToday, or
// none when the entry stays by its age (it may still go by count).
std::optional<MsgFate> removal_by_age(const MsgIndexEntry& e, int16_t max_age);

// Marks every active message more than `max_age` days old or dated after
// today (a negative age) as going; counts the ones that go and the ones left.
SelectionCounts remove_by_age(MsgIndex& index, int16_t max_age);

// The messages dated after today (a negative age), and the entry of the
// newest among them (the first of those with the most negative age).
struct DatedAfterToday {
  int16_t count = 0;
  size_t newest = 0;  // meaningful when count is not 0
};
DatedAfterToday dated_after_today(const MsgIndex& index);

// A clock behind the board's messages: at least two and more than half of
// the `active` messages dated after today.
bool most_dated_after_today(int16_t dated_after, size_t active);

// The messages remove_by_count removed: how many, and the numbers of the
// first and the last of them in chain order (0 when none).
struct CountRemoval {
  int16_t removed = 0;
  int16_t first_number = 0;
  int16_t last_number = 0;
};

// Then marks the oldest messages that are left (the first in the chain) as
// going beyond the count until at most `max_msgs` stay, updating `counts`.
CountRemoval remove_by_count(MsgIndex& index, int16_t max_msgs, SelectionCounts& counts);

// Gives the messages that stay the new numbers 1, 2, 3 ... in chain order.
void renumber_messages(MsgIndex& index);

}  // namespace pelkaro
