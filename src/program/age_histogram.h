// The ages of the messages as a small text picture: one bar per month of
// age, the messages that stay and those that go in two characters, the -km
// limit marked, so that choosing -km and -mm is a glance. Shown on the
// console only (on a terminal, and always in a dry run), never in the log.
#pragma once

#include <cstdint>
#include <string>

#include "msgfile/index.h"

namespace pelkaro {

// Days in one bar, and bars before the last one gathers every older message.
constexpr int kDaysPerBar = 30;
constexpr int kAgeBars = 24;
// Longest bar, in characters.
constexpr int kBarWidth = 50;

// The picture of `index` after the selection (entries numbered -1 go): a
// heading, then one line per month from age 0 to the oldest message's,
// "  3 mo   41 ####------", a line "after today" first when messages are
// dated after today; the line whose month holds the -km limit ends with
// "<- -km N" (not when `max_msg_age` is the 32000 that removes nothing by
// age). Empty when the index is empty.
std::string age_histogram(const MsgIndex& index, int16_t max_msg_age);

}  // namespace pelkaro
