#include "users/lookup_reach.h"

#include <algorithm>
#include <cstring>

#include "base/sixteen_bit.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

using Kind = Reach::Kind;

const uint8_t* record_at(const uint8_t* records, int32_t slot) {
  return records + size_t(slot - 1) * kUserRecordSize;
}

bool in_range(int32_t value, int16_t slot_count) {
  return value >= 1 && value <= slot_count;
}

bool same_key(const UserKey& a, const UserKey& b) {
  return a.length == b.length && std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

// The first value in 1 .. slot_count that the probes after `value` come to,
// and in `*moves` the probes that takes; 0 when it takes more than
// slot_count - 1 (no lookup probes that far), and for a step of 0, whose
// lookups probe their first value again and again. Stretches of values
// outside the slot range are stepped over at once, as find_free_slot does.
inline int16_t next_in_range(int16_t value, int16_t step, int16_t slot_count, int32_t* moves) {
  if (step == 0) return 0;
  const int16_t next = next_probe(value, step, slot_count);
  if (in_range(value, slot_count) && in_range(next, slot_count)) {
    *moves = 1;  // the usual move: from a slot straight to another (slot_count > 1, as step != 0)
    return next;
  }
  int32_t made = 0;
  do {
    int32_t stride = 0;
    int32_t skipped = 0;
    if (!in_range(value, slot_count)) {
      skipped = failing_probes_after(value, step, slot_count, &stride);
    }
    made += skipped + 1;
    if (made > slot_count - 1) return 0;
    value = next_probe(wrap16(int32_t{value} + skipped * stride), step, slot_count);
  } while (!in_range(value, slot_count));
  *moves = made;
  return value;
}

// The runs of used slots along the probe sequences of one step. A run is
// walked once, from the first slot a user's lookup comes to, until a slot
// that is empty, a slot labelled before (of an earlier run, or of this one:
// the run closes into a cycle) or the end of the probes; each slot on it is
// labelled with the run and the probes from the run's first slot. A lookup
// then goes from run to run by their ends, never walking a slot.
class StepRuns {
 public:
  // `used`: for each slot (index 0 unused) whether it holds a record.
  StepRuns(const std::vector<uint8_t>& used, int16_t slot_count)
      : used_(used), n_(slot_count), labels_(size_t(slot_count) + 1) {}

  // Forgets the runs of the step before.
  void begin(int16_t step) {
    step_ = step;
    ++stamp_;  // one per step in use: at most 256
    runs_.clear();
  }

  // Labels the run from the used slot `from`, unless a run took it in.
  void label_from(int16_t from) {
    if (labelled(from)) return;
    const auto run = static_cast<int16_t>(runs_.size());  // fewer runs than slots
    int32_t at = 0;  // at most slot_count slots of fewer than slot_count probes
    int16_t slot = from;
    while (slot != 0 && used_[slot] && !labelled(slot)) {
      labels_[slot] = Label{stamp_, run, at};
      int32_t moves = 0;
      slot = next_in_range(slot, step_, n_, &moves);
      at += moves;
    }
    runs_.push_back(Run{slot, at});
  }

  // The probes a lookup that comes to the labelled slot `from` after
  // `before` probes takes up to `target`; -1 when it never gets there
  // within slot_count probes, `*end` then saying why.
  int32_t probes_to(int16_t from, int32_t before, int16_t target, Reach* end) const {
    const Label* t = labelled(target) ? &labels_[target] : nullptr;
    int16_t run = labels_[from].run;
    int32_t at = labels_[from].at;
    int64_t probes = before;
    *end = Reach{Kind::kOutOfProbes, 0};
    for (;;) {
      if (t && t->run == run && t->at >= at) return within(probes + t->at - at);
      // To the end of this run; each run ends at a slot of an earlier run,
      // or of its own, so this ends.
      const Run& r = runs_[size_t(run)];
      probes += r.length - at;
      if (r.end == 0 || probes > n_ - 1) return -1;
      if (!used_[r.end]) {
        *end = Reach{Kind::kFreeSlotFirst, r.end};
        return -1;
      }
      const Label& next = labels_[r.end];
      if (next.run == run) {  // round the cycle the run closes into, once
        return t && t->run == run && t->at >= next.at ? within(probes + t->at - next.at) : -1;
      }
      run = next.run;
      at = next.at;
    }
  }

 private:
  struct Label {
    uint16_t stamp = 0;  // the step that labelled the slot
    int16_t run = 0;
    int32_t at = 0;  // probes from the run's first slot
  };
  struct Run {
    int16_t end;     // the slot probed after its last one; 0 none within the probes
    int32_t length;  // probes from its first slot to `end`
  };

  bool labelled(int16_t slot) const { return labels_[slot].stamp == stamp_; }
  int32_t within(int64_t probes) const {
    return probes <= n_ - 1 ? static_cast<int32_t>(probes) : -1;
  }

  const std::vector<uint8_t>& used_;
  const int16_t n_;
  int16_t step_ = 0;
  uint16_t stamp_ = 0;
  std::vector<Label> labels_;
  std::vector<Run> runs_;
};

// The key's 32 bytes (zero after its end) taken as four words, mixed so
// that every bit of the result depends on every byte.
uint32_t key_hash(const UserKey& key) {
  uint64_t words[4];
  std::memcpy(words, key.bytes.data(), sizeof words);
  uint64_t h = (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^
               (words[2] * 0x165667B19E3779F9ull) ^ (words[3] * 0x27D4EB2F165667C5ull);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return static_cast<uint32_t>(h ^ (h >> 33));
}

struct UserSlot {
  int16_t slot;
  int16_t home;
  int16_t step;
  uint32_t hash;
  // The probes its lookup takes to its slot, as if no other user had its
  // name; -1 when it never gets there.
  int32_t probes;
};

// For every user slot the first slot holding a user of the same key: one
// pass through an open-addressed table of the keys met so far (keys of
// equal hash compared in full).
std::vector<int16_t> first_slots_of_keys(const uint8_t* records, const std::vector<UserSlot>& users,
                                         int16_t slot_count) {
  std::vector<int16_t> first(size_t(slot_count) + 1, 0);
  const size_t mask = 65535;                 // more than twice as many entries as users
  std::vector<int16_t> table(mask + 1, -1);  // an index into `users`: fewer than 32767
  for (size_t i = 0; i < users.size(); ++i) {
    const UserSlot& u = users[i];
    for (size_t at = u.hash & mask;; at = (at + 1) & mask) {
      if (table[at] < 0) {
        table[at] = static_cast<int16_t>(i);
        first[u.slot] = u.slot;
        break;
      }
      const UserSlot& there = users[size_t(table[at])];
      if (there.hash == u.hash && same_key(hash_key(record_at(records, there.slot)),
                                           hash_key(record_at(records, u.slot)))) {
        first[u.slot] = there.slot;
        break;
      }
    }
  }
  return first;
}

// The users (their places in `users`) in the order their steps are
// answered: by step, and within a step in slot order along the direction
// of the step, so that a run is mostly labelled from its first slot on and
// few lookups pass from run to run. `*ends` receives where each step's
// users end in the result.
std::vector<int16_t> by_step(const std::vector<UserSlot>& users, std::vector<size_t>* ends) {
  constexpr int kStepOffset = 1300;  // a step lies within -1287 .. 1277
  std::vector<int32_t> start(2 * kStepOffset + 2, 0);
  for (const UserSlot& u : users) ++start[size_t(u.step + kStepOffset + 1)];
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  std::vector<int16_t> sorted(users.size());  // fewer users than slots
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < users.size(); ++i) {
    sorted[size_t(fill[size_t(users[i].step + kStepOffset)]++)] = static_cast<int16_t>(i);
  }
  ends->clear();
  for (size_t b = 0; b + 1 < start.size(); ++b) {
    if (start[b] == start[b + 1]) continue;
    if (int(b) < kStepOffset) {  // a negative step: from the top down
      std::reverse(sorted.begin() + start[b], sorted.begin() + start[b + 1]);
    }
    ends->push_back(size_t(start[b + 1]));
  }
  return sorted;
}

// Users of one name share their probe sequence: a lookup of the name ends
// at the one it comes to first, and of the others the answer is that slot.
void met_first_of_names(const std::vector<UserSlot>& users, const std::vector<int16_t>& first,
                        std::vector<Reach>* answers) {
  std::vector<int16_t> met(first.size(), -1);  // per name (its first slot): that user in `users`
  for (size_t i = 0; i < users.size(); ++i) {
    int16_t& m = met[size_t(first[size_t(users[i].slot)])];
    const int32_t p = users[i].probes;
    if (p >= 0 && (m < 0 || p < users[size_t(m)].probes)) m = static_cast<int16_t>(i);
  }
  for (const UserSlot& u : users) {
    const int16_t m = met[size_t(first[size_t(u.slot)])];
    if (m >= 0 && users[size_t(m)].slot != u.slot) {
      (*answers)[size_t(u.slot)] = Reach{Kind::kSameNameFirst, users[size_t(m)].slot};
    }
  }
}

}  // namespace

std::vector<Reach> reach_of_users(const uint8_t* records, int16_t slot_count,
                                  std::vector<int16_t>* first_of_name) {
  const size_t size = size_t(slot_count) + 1;
  std::vector<Reach> answers(size);
  std::vector<uint8_t> used(size, 0);
  std::vector<UserSlot> users;
  users.reserve(size);  // touched only as far as it is filled
  for (int32_t s = 1; s <= slot_count; ++s) {
    const SlotState state = slot_state(record_at(records, s));
    used[size_t(s)] = state != SlotState::kEmpty;
    if (state != SlotState::kUser) continue;
    const UserKey key = hash_key(record_at(records, s));
    users.push_back(UserSlot{static_cast<int16_t>(s), home_slot(key, slot_count),
                             probe_step(key, slot_count), key_hash(key), -1});
  }
  std::vector<int16_t> first = first_slots_of_keys(records, users, slot_count);

  StepRuns runs(used, slot_count);
  std::vector<size_t> ends;
  const std::vector<int16_t> order = by_step(users, &ends);
  size_t next = 0;
  for (size_t end : ends) {
    runs.begin(users[size_t(order[next])].step);
    for (; next < end; ++next) {
      UserSlot& u = users[size_t(order[next])];
      Reach& answer = answers[size_t(u.slot)];
      int32_t before = 0;  // probes before the lookup comes into the slot range
      const int16_t from = in_range(u.home, slot_count)
                               ? u.home
                               : next_in_range(u.home, u.step, slot_count, &before);
      if (from == 0) {
        answer = Reach{Kind::kOutOfProbes, 0};
      } else if (!used[size_t(from)]) {
        answer = Reach{Kind::kFreeSlotFirst, from};
      } else if (from == u.slot) {  // most users: nothing to label
        u.probes = before;
        answer = Reach{Kind::kReached, u.slot};
      } else {
        runs.label_from(from);
        u.probes = runs.probes_to(from, before, u.slot, &answer);
        if (u.probes >= 0) answer = Reach{Kind::kReached, u.slot};
      }
    }
  }

  met_first_of_names(users, first, &answers);
  if (first_of_name) *first_of_name = std::move(first);
  return answers;
}

}  // namespace pelkaro
