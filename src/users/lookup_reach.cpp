#include "users/lookup_reach.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "base/sixteen_bit.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

using Kind = Reach::Kind;

// Stretches of values outside 1 .. slot_count that one return is followed
// through before the answer is left to the plain walk.
constexpr int kMostStretches = 64;

const uint8_t* record_at(const uint8_t* records, int32_t slot) {
  return records + size_t(slot - 1) * kUserRecordSize;
}

bool same_key(const UserKey& a, const UserKey& b) {
  return a.length == b.length && std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

bool in_range(int32_t value, int16_t slot_count) {
  return value >= 1 && value <= slot_count;
}

// One probe's move, the same rule as the placement's: add the step in
// 16-bit signed arithmetic, then take slot_count off once when the sum is
// above slot_count - 1.
int16_t next_value(int16_t value, int16_t step, int16_t slot_count) {
  int16_t next = wrap16(int32_t{value} + step);
  if (next > slot_count - 1) next = wrap16(int32_t{next} - slot_count);
  return next;
}

// The way back from a value outside 1 .. slot_count to the first value
// inside: that value and the moves it takes, each move one probe.
struct Return {
  enum class Status { kBack, kNotWithin, kUnsure };
  Status status = Status::kUnsure;
  int16_t value = 0;
  int32_t moves = 0;
};

// Follows the values from `value` (outside the slot range) a stretch at a
// time, each stretch a run of values that all fail and are reached by the
// same plain move: at 0 and below they fall by a negative step until the
// next move would pass -32768 and wrap, or rise by a positive step up to 0;
// above slot_count (reached only after such a wrap) every move adds the
// negative step and takes slot_count off. kNotWithin when more than
// `most_moves` moves would be needed; kUnsure after kMostStretches
// stretches (or a step of 0, which never leaves such a value).
Return come_back(int16_t value, int16_t step, int16_t slot_count, int32_t most_moves) {
  Return r;
  if (step == 0) return r;
  int32_t moves = 0;
  for (int stretch = 0; stretch < kMostStretches; ++stretch) {
    int32_t stride = step;
    int32_t skipped = 0;
    if (value <= 0 && step < 0) {
      skipped = (int32_t{value} + 32768) / -int32_t{step};
    } else if (value <= 0 && step > 0) {
      skipped = -int32_t{value} / step;
    } else if (value > slot_count && step < 0) {
      stride = int32_t{step} - slot_count;
      skipped = (int32_t{value} - slot_count - 1) / -stride;
    }
    value = wrap16(int32_t{value} + skipped * stride);
    value = next_value(value, step, slot_count);
    moves += skipped + 1;
    if (moves > most_moves) {
      r.status = Return::Status::kNotWithin;
      return r;
    }
    if (in_range(value, slot_count)) {
      r.status = Return::Status::kBack;
      r.value = value;
      r.moves = moves;
      return r;
    }
  }
  return r;
}

// Where a user's lookup first meets a value inside the slot range: the
// home slot itself (0 probes), or the value a return from outside comes to.
struct Entry {
  Return::Status status = Return::Status::kBack;
  int16_t value = 0;
  int32_t probes = 0;  // probes used before `value` is probed
};

Entry entry_of(int16_t home, int16_t step, int16_t slot_count) {
  Entry e;
  if (in_range(home, slot_count)) {
    e.value = home;
    return e;
  }
  // The value must be probed within the lookup's slot_count probes.
  const Return r = come_back(home, step, slot_count, int32_t{slot_count} - 1);
  e.status = r.status;
  e.value = r.value;
  e.probes = r.moves;
  return e;
}

struct UserSlot {
  int16_t slot;
  int16_t home;
  UserKey key;
  Entry entry;
  int64_t probes = -1;  // probes before the lookup reaches this slot; -1 never
};

// The slot map of one probe step as a graph: each used slot points to the
// next slot its sequence probes (the return through values outside the
// range folded into the edge's weight, in probes). Edges end at an empty
// slot, or where no slot follows within slot_count probes. Only the slots
// met from the users' entries are labelled. The used slots form runs that
// may merge and may close into a cycle; each run's slots are labelled with
// the tree they belong to (reversed, rooted at the slot where the run ends
// or at a cycle slot), their place in a depth-first walk of that tree and
// their distance to its root, and cycle slots with their distance from the
// cycle's first slot, so that "does the run from A pass B, and after how
// many probes" is answered without a walk.
class StepGraph {
 public:
  StepGraph(const uint8_t* records, int16_t slot_count)
      : records_(records), n_(slot_count), size_(size_t(slot_count) + 1) {
    used_.assign(size_, 0);
    for (int32_t s = 1; s <= n_; ++s) {
      used_[s] = slot_state(record_at(records_, s)) != SlotState::kEmpty;
    }
    stamp_.assign(size_, -1);
    state_.assign(size_, 0);
    next_.assign(size_, 0);
    weight_.assign(size_, 0);
    path_at_.assign(size_, 0);
    cycle_.assign(size_, -1);
    cycle_pos_.assign(size_, 0);
    root_.assign(size_, 0);
    dist_.assign(size_, 0);
    tin_.assign(size_, 0);
    tout_.assign(size_, 0);
    first_child_.assign(size_, 0);
    sibling_.assign(size_, 0);
    child_iter_.assign(size_, 0);
  }

  bool used(int16_t slot) const { return used_[slot] != 0; }

  // Starts the labels of a new step.
  void begin(int16_t step) {
    step_ = step;
    ++generation_;
    explored_.clear();
    cycle_weight_.clear();
  }

  // Follows the run from the used slot `from`; false when a return cannot
  // be followed with certainty (the step is then left to the plain walk).
  bool explore(int16_t from) {
    path_.clear();
    int16_t v = from;
    for (;;) {
      if (stamp_[v] == generation_) {
        if (state_[v] == 1) close_cycle(v);
        break;
      }
      stamp_[v] = generation_;
      state_[v] = 1;
      cycle_[v] = -1;
      first_child_[v] = 0;
      path_at_[v] = static_cast<int32_t>(path_.size());
      path_.push_back(v);
      explored_.push_back(v);
      int16_t w = next_value(v, step_, n_);
      int32_t probes = 1;
      if (!in_range(w, n_)) {
        // Beyond slot_count probes nothing can follow in any lookup.
        const Return r = come_back(w, step_, n_, n_);
        if (r.status == Return::Status::kUnsure) return false;
        w = r.status == Return::Status::kBack ? r.value : 0;
        probes += r.moves;
      }
      next_[v] = w;
      weight_[v] = probes;
      if (w == 0 || !used(w)) break;
      v = w;
    }
    for (int16_t u : path_) state_[u] = 2;
    return true;
  }

  bool explored(int16_t slot) const { return stamp_[slot] == generation_; }

  // Labels the trees and cycles of every slot explored for this step.
  void label() {
    for (int16_t v : explored_) {
      if (cycle_[v] >= 0) continue;
      const int16_t w = next_[v];
      if (w != 0 && used(w)) {
        sibling_[v] = first_child_[w];
        first_child_[w] = v;
      }
    }
    int32_t timer = 0;
    std::vector<int16_t>& stack = path_;
    for (int16_t r : explored_) {
      const bool is_root = cycle_[r] >= 0 || next_[r] == 0 || !used(next_[r]);
      if (!is_root) continue;
      root_[r] = r;
      dist_[r] = 0;
      tin_[r] = timer++;
      child_iter_[r] = first_child_[r];
      stack.assign(1, r);
      while (!stack.empty()) {
        const int16_t u = stack.back();
        const int16_t c = child_iter_[u];
        if (c == 0) {
          tout_[u] = timer;
          stack.pop_back();
          continue;
        }
        child_iter_[u] = sibling_[c];
        root_[c] = r;
        dist_[c] = dist_[u] + weight_[c];
        tin_[c] = timer++;
        child_iter_[c] = first_child_[c];
        stack.push_back(c);
      }
    }
  }

  // Probes from the explored slot `from` until its run reaches `to`, or -1
  // when the run never passes `to`.
  int64_t distance(int16_t from, int16_t to) const {
    if (!explored(to)) return -1;
    const int16_t r = root_[from];
    if (cycle_[to] < 0) {
      if (root_[to] != r || tin_[to] > tin_[from] || tin_[from] >= tout_[to]) return -1;
      return dist_[from] - dist_[to];
    }
    if (cycle_[r] != cycle_[to]) return -1;
    const int64_t around = cycle_weight_[cycle_[to]];
    const int64_t ahead = ((cycle_pos_[to] - cycle_pos_[r]) % around + around) % around;
    return dist_[from] + ahead;
  }

  // Why the run from the explored slot `from`, entered after `before`
  // probes, reaches nothing more: the empty slot where it ends, or no slot
  // within slot_count probes.
  Reach end_of_run(int16_t from, int32_t before) const {
    const int16_t r = root_[from];
    if (cycle_[r] >= 0 || next_[r] == 0) return Reach{Kind::kOutOfProbes, 0};
    const int64_t probes = before + dist_[from] + weight_[r];
    if (probes > n_ - 1) return Reach{Kind::kOutOfProbes, 0};
    return Reach{Kind::kFreeSlotFirst, next_[r]};
  }

 private:
  void close_cycle(int16_t at) {
    const int32_t id = static_cast<int32_t>(cycle_weight_.size());
    int64_t pos = 0;
    for (size_t i = size_t(path_at_[at]); i < path_.size(); ++i) {
      const int16_t u = path_[i];
      cycle_[u] = id;
      cycle_pos_[u] = pos;
      pos += weight_[u];
    }
    cycle_weight_.push_back(pos);
  }

  const uint8_t* records_;
  int16_t n_;
  size_t size_;
  int16_t step_ = 0;
  int32_t generation_ = 0;
  std::vector<uint8_t> used_;
  std::vector<int32_t> stamp_;
  std::vector<uint8_t> state_;  // 1 on the run being followed, 2 done
  std::vector<int16_t> next_;
  std::vector<int32_t> weight_;
  std::vector<int32_t> path_at_;
  std::vector<int32_t> cycle_;
  std::vector<int64_t> cycle_pos_;
  std::vector<int64_t> cycle_weight_;
  std::vector<int16_t> root_;
  std::vector<int64_t> dist_;
  std::vector<int32_t> tin_, tout_;
  std::vector<int16_t> first_child_, sibling_, child_iter_;
  std::vector<int16_t> explored_, path_;
};

// The key as a string, for grouping users of one name.
std::string key_text(const UserKey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes.data()), size_t(key.length));
}

// The answer of a step of 0, which probes the home value again and again
// (or 0 after slot_count): only the home slot can end the lookup.
Reach step_zero_reach(const uint8_t* records, int16_t slot_count, const UserSlot& u) {
  if (!in_range(u.home, slot_count)) return Reach{Kind::kOutOfProbes, 0};
  const uint8_t* rec = record_at(records, u.home);
  if (slot_state(rec) == SlotState::kEmpty) return Reach{Kind::kFreeSlotFirst, u.home};
  if (!same_key(hash_key(rec), u.key)) return Reach{Kind::kOutOfProbes, 0};
  return u.home == u.slot ? Reach{Kind::kReached, u.slot} : Reach{Kind::kSameNameFirst, u.home};
}

}  // namespace

Reach plain_reach(const uint8_t* records, int16_t slot_count, int16_t slot) {
  if (slot_state(record_at(records, slot)) != SlotState::kUser) return Reach{};
  const UserKey key = hash_key(record_at(records, slot));
  const int16_t step = probe_step(key, slot_count);
  int16_t value = home_slot(key, slot_count);
  for (int32_t probe = 0; probe < slot_count; ++probe) {
    if (in_range(value, slot_count)) {
      const uint8_t* rec = record_at(records, value);
      if (slot_state(rec) == SlotState::kEmpty) return Reach{Kind::kFreeSlotFirst, value};
      if (same_key(hash_key(rec), key)) {
        return Reach{value == slot ? Kind::kReached : Kind::kSameNameFirst, value};
      }
    }
    value = next_value(value, step, slot_count);
  }
  return Reach{Kind::kOutOfProbes, 0};
}

std::vector<Reach> reach_of_users(const uint8_t* records, int16_t slot_count) {
  std::vector<Reach> answers(size_t(slot_count) + 1);
  // The users by probe step, and how many users share each name.
  std::unordered_map<int16_t, std::vector<UserSlot>> by_step;
  std::unordered_map<std::string, int> name_count;
  for (int32_t s = 1; s <= slot_count; ++s) {
    const uint8_t* rec = record_at(records, s);
    if (slot_state(rec) != SlotState::kUser) continue;
    UserSlot u;
    u.slot = static_cast<int16_t>(s);
    u.key = hash_key(rec);
    u.home = home_slot(u.key, slot_count);
    by_step[probe_step(u.key, slot_count)].push_back(u);
    ++name_count[key_text(u.key)];
  }

  StepGraph graph(records, slot_count);
  for (auto& [step, users] : by_step) {
    if (step == 0) {
      for (const UserSlot& u : users) answers[u.slot] = step_zero_reach(records, slot_count, u);
      continue;
    }
    graph.begin(step);
    bool sure = true;
    for (UserSlot& u : users) {
      u.entry = entry_of(u.home, step, slot_count);
      if (u.entry.status == Return::Status::kBack && graph.used(u.entry.value) &&
          !graph.explored(u.entry.value)) {
        sure = graph.explore(u.entry.value);
        if (!sure) break;
      }
    }
    if (!sure) {
      for (const UserSlot& u : users) answers[u.slot] = plain_reach(records, slot_count, u.slot);
      continue;
    }
    graph.label();
    // Users of one name share their sequence: the lookup ends at the one
    // that comes first on it.
    std::unordered_map<std::string, const UserSlot*> first_of_name;
    for (UserSlot& u : users) {
      const Entry& e = u.entry;
      if (e.status == Return::Status::kUnsure) {
        answers[u.slot] = plain_reach(records, slot_count, u.slot);
        continue;
      }
      if (e.status == Return::Status::kNotWithin) {
        answers[u.slot] = Reach{Kind::kOutOfProbes, 0};
        continue;
      }
      if (!graph.used(e.value)) {
        answers[u.slot] = Reach{Kind::kFreeSlotFirst, e.value};
        continue;
      }
      const int64_t along = graph.distance(e.value, u.slot);
      if (along >= 0 && e.probes + along <= slot_count - 1) u.probes = e.probes + along;
      answers[u.slot] =
          u.probes >= 0 ? Reach{Kind::kReached, u.slot} : graph.end_of_run(e.value, e.probes);
      if (u.probes >= 0 && name_count[key_text(u.key)] > 1) {
        const UserSlot*& first = first_of_name[key_text(u.key)];
        if (!first || u.probes < first->probes) first = &u;
      }
    }
    for (const UserSlot& u : users) {
      if (u.entry.status == Return::Status::kUnsure) continue;
      auto found = first_of_name.find(key_text(u.key));
      if (found == first_of_name.end() || found->second == &u) continue;
      answers[u.slot] = Reach{Kind::kSameNameFirst, found->second->slot};
    }
  }
  return answers;
}

}  // namespace pelkaro
