/*
 * Decides which index entries go and numbers the rest, changing the MsgIndex in place. The age
 * pass builds the counts from zero, and the count pass then lowers the same counts, so it has to
 * follow. Renumbering comes last because it numbers whatever is not yet kRemoved.
 */
#include "purge/selection.h"

#include "base/sixteen_bit.h"

namespace pelkaro {

// An age equal to the limit stays: with max_age 60, a message of 60 days is kept and one of 61
// goes.
std::optional<RemovalReason> removal_by_age(const MsgIndexEntry& e, int16_t max_age) {
  if (e.age_days < 0) return RemovalReason::kDatedAfterToday;
  if (e.age_days > max_age) return RemovalReason::kTooOld;
  return std::nullopt;
}

SelectionCounts remove_by_age(MsgIndex& index, int16_t max_age, bool quiet, Reporter& report) {
  SelectionCounts counts;
  for (size_t i = 0; i < index.count(); ++i) {
    MsgIndexEntry& e = index[i];
    if (removal_by_age(e, max_age)) {
      // Reported before the number is overwritten with kRemoved.
      if (!quiet) report.progress().count("  Msg ", e.number, " by date");
      e.number = kRemoved;
      counts.deleted = add16(counts.deleted, 1);
    } else {
      counts.active = add16(counts.active, 1);
    }
  }
  report.progress().end();
  return counts;
}

DatedAfterToday dated_after_today(const MsgIndex& index) {
  DatedAfterToday found;
  for (size_t i = 0; i < index.count(); ++i) {
    const int16_t age = index[i].age_days;
    if (age >= 0) continue;
    if (found.count == 0 || age < index[found.newest].age_days) found.newest = i;
    found.count = add16(found.count, 1);
  }
  return found;
}

// 2 of 3 passes (4 > 3), 2 of 4 does not (4 > 4).
bool most_dated_after_today(int16_t dated_after, size_t active) {
  return dated_after >= 2 && static_cast<size_t>(dated_after) * 2 > active;
}

CountRemoval remove_by_count(MsgIndex& index, int16_t max_msgs, bool quiet, Reporter& report,
                             SelectionCounts& counts) {
  CountRemoval removal;
  // With 5 active and max_msgs 3, the first two entries not yet removed go. A negative max_msgs is
  // never reached, so the bound on p ends the loop.
  for (size_t p = 0; counts.active > max_msgs && p < index.count(); ++p) {
    MsgIndexEntry& e = index[p];
    if (e.number == kRemoved) continue;
    if (!quiet) report.progress().count("  Msg ", e.number, " by amount");
    if (removal.removed == 0) removal.first_number = e.number;
    removal.last_number = e.number;
    removal.removed = add16(removal.removed, 1);
    e.number = kRemoved;
    counts.deleted = add16(counts.deleted, 1);
    counts.active = add16(counts.active, -1);
  }
  report.progress().end();
  return removal;
}

void renumber_messages(MsgIndex& index, bool quiet, Reporter& report) {
  if (quiet) report.progress().begin("  Renumbering msgs");
  int16_t n = 0;
  for (size_t i = 0; i < index.count(); ++i) {
    MsgIndexEntry& e = index[i];
    if (e.number == kRemoved) continue;
    n = add16(n, 1);
    // The old number stays beside the new one, so the entry still maps one to the other.
    e.new_number = n;
    if (!quiet) report.progress().count("  Renumber ", e.number, " -> ", n);
  }
  report.progress().end();
}

}  // namespace pelkaro
