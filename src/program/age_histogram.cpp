/*
 * Sorts the index's messages by age into 30-day bars in one pass, split into those that stay and
 * those that go, then draws them as text. The fullest bar sets one scale for all the lines, so the
 * counting must be complete before the first line is drawn.
 */
#include "program/age_histogram.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace pelkaro {
namespace {

// The -km value that no message is old enough for: nothing to mark.
constexpr int16_t kNoAgeLimit = 32000;

struct Bar {
  int stays = 0;
  int goes = 0;
};

// Marks for `count` messages at `per_mark` messages a mark: at least one for
// any message, so that a lone removed message is never lost to rounding.
int marks(int count, int per_mark) {
  // Rounds to the nearest mark: at 3 messages a mark, 4 messages give (4 + 1) / 3 = 1 and 5 give
  // 2; a single one gives 0, raised to 1.
  return count == 0 ? 0 : std::max(1, (count + per_mark / 2) / per_mark);
}

}  // namespace

std::string age_histogram(const MsgIndex& index, int16_t max_msg_age) {
  if (index.count() == 0) return "";
  Bar future;
  std::vector<Bar> bars(kAgeBars + 1);
  int oldest_bar = 0;
  for (size_t i = 0; i < index.count(); ++i) {
    const MsgIndexEntry& e = index[i];
    Bar* bar = &future;
    if (e.age_days >= 0) {
      // Ages from 720 days on share the extra bar 24.
      const int at = std::min(e.age_days / kDaysPerBar, kAgeBars);
      oldest_bar = std::max(oldest_bar, at);
      bar = &bars[static_cast<size_t>(at)];
    }
    (e.goes() ? bar->goes : bar->stays) += 1;
  }
  int most = future.stays + future.goes;
  for (const Bar& b : bars) most = std::max(most, b.stays + b.goes);
  // Rounded up: with 120 messages in the fullest bar, (120 + 49) / 50 = 3 a mark.
  const int per_mark = std::max(1, (most + kBarWidth - 1) / kBarWidth);

  std::string text = "  Msg ages, a line a month (# stays, - goes";
  if (per_mark > 1) text += ", a mark for " + std::to_string(per_mark) + " msgs";
  text += "):\n";
  // No line matches -1, so none is marked; a limit of 60 days marks bar 2.
  const int limit_bar = max_msg_age >= kNoAgeLimit ? -1
                        : max_msg_age < 0          ? 0
                                                   : std::min(max_msg_age / kDaysPerBar, kAgeBars);
  auto line = [&](const std::string& label, const Bar& b, bool limit) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-12s %5d", label.c_str(), b.stays + b.goes);
    text += head;
    if (b.stays + b.goes > 0) text += " ";
    text += std::string(static_cast<size_t>(marks(b.stays, per_mark)), '#');
    text += std::string(static_cast<size_t>(marks(b.goes, per_mark)), '-');
    if (limit) text += "  <- -km " + std::to_string(max_msg_age);
    text += "\n";
  };
  if (future.stays + future.goes > 0) line("after today", future, false);
  // Runs on to the limit's month even when no message is that old, so that its mark is shown.
  for (int m = 0; m <= std::max(oldest_bar, limit_bar); ++m) {
    const std::string label =
        m == kAgeBars ? std::to_string(m) + "+ mo" : std::to_string(m) + " mo";
    line(label, bars[static_cast<size_t>(m)], m == limit_bar);
  }
  return text;
}

}  // namespace pelkaro
