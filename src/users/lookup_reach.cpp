#include "users/lookup_reach.h"

#include <algorithm>
#include <cstring>

#include "base/sixteen_bit.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

using Kind = Reach::Kind;

// Stretches of values outside 1 .. slot_count that one return with a
// positive step is followed through (two are the most it takes) before the
// answer is left to the plain walk.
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

// The way back from a value outside 1 .. slot_count to the first value
// inside: that value and the moves it takes, each move one probe.
struct Return {
  enum class Status { kBack, kNotWithin, kUnsure };
  Status status = Status::kUnsure;
  int16_t value = 0;
  int32_t moves = 0;
};

constexpr int64_t kNever = int64_t{1} << 40;

// The returns of one probe step from values outside the slot range.
//
// A positive step leaves such a value within two stretches (a rise to the
// range, after a 16-bit wrap at most one more). A negative step falls
// through the values below 1, wraps past -32768 to the top and may come
// down below 1 again, many times over for a large step; but every fall
// ends at -32768 + r, r below the step's size, and what follows depends on
// r alone. So the returns from those |step| states are worked out once per
// step (each state's next fall or value in range, then the total moves
// along the chain of states), and every return is then a table look-up.
class Returns {
 public:
  explicit Returns(int16_t slot_count) : n_(slot_count) {}

  // False when a return of this step cannot be followed with certainty.
  bool begin(int16_t step) {
    step_ = step;
    if (step >= 0) return true;
    return build_states();
  }

  // The first value in range after `value` (outside it) and the moves it
  // takes; kNotWithin beyond `most_moves`.
  Return from(int16_t value, int64_t most_moves) const {
    Return r;
    if (step_ == 0) return r;  // such a value never changes: left to the caller
    if (step_ > 0) return rise(value, most_moves);
    int64_t moves = 0;
    if (value > n_) {
      int32_t stride = 0;
      const int32_t skipped = failing_probes_after(value, step_, n_, &stride);
      value = next_probe(wrap16(int32_t{value} + skipped * stride), step_, n_);
      moves = skipped + 1;
      if (in_range(value, n_)) return back(value, moves, most_moves);
      if (value > n_) return r;  // not expected: a move from above the range ends below it
    }
    const int32_t size = -int32_t{step_};
    const int32_t state = (int32_t{value} + 32768) % size;
    moves += (int32_t{value} + 32768) / size + total_[size_t(state)];
    return back(land_[size_t(state)], moves, most_moves);
  }

 private:
  static Return back(int16_t value, int64_t moves, int64_t most_moves) {
    Return r;
    if (moves > most_moves) {
      r.status = Return::Status::kNotWithin;
      return r;
    }
    r.status = Return::Status::kBack;
    r.value = value;
    r.moves = static_cast<int32_t>(moves);
    return r;
  }

  Return rise(int16_t value, int64_t most_moves) const {
    int64_t moves = 0;
    for (int stretch = 0; stretch < kMostStretches; ++stretch) {
      int32_t stride = 0;
      const int32_t skipped = failing_probes_after(value, step_, n_, &stride);
      value = next_probe(wrap16(int32_t{value} + skipped * stride), step_, n_);
      moves += skipped + 1;
      if (moves > most_moves) return back(0, moves, most_moves);
      if (in_range(value, n_)) return back(value, moves, most_moves);
    }
    return Return{};
  }

  // From each state r (the value -32768 + r): one move wraps to the top;
  // from above slot_count a stretch comes down, and its next move lands in
  // range or at 0 and below, where the fall leads to the next state.
  bool build_states() {
    const int32_t size = -int32_t{step_};
    land_.assign(size_t(size), 0);
    total_.assign(size_t(size), 0);
    std::vector<int32_t> next_state(size_t(size), -1);
    std::vector<int64_t> pass(size_t(size), 0);
    for (int32_t r = 0; r < size; ++r) {
      int16_t value = wrap16(-32768 + r);
      int64_t moves = 0;
      bool settled = false;
      for (int move = 0; move < 3 && !settled; ++move) {
        value = next_probe(value, step_, n_);
        ++moves;
        if (in_range(value, n_)) {
          land_[size_t(r)] = value;
          settled = true;
        } else if (value <= 0) {
          moves += (int32_t{value} + 32768) / size;
          next_state[size_t(r)] = (int32_t{value} + 32768) % size;
          settled = true;
        } else {
          int32_t stride = 0;
          const int32_t skipped = failing_probes_after(value, step_, n_, &stride);
          value = wrap16(int32_t{value} + skipped * stride);
          moves += skipped;
        }
      }
      if (!settled) return false;
      pass[size_t(r)] = moves;
    }
    // The total along each chain of states; a chain that closes on itself
    // never comes back.
    std::vector<uint8_t> done(size_t(size), 0);  // 1 on the chain being followed, 2 done
    std::vector<int32_t> chain;
    for (int32_t r = 0; r < size; ++r) {
      chain.clear();
      int32_t x = r;
      while (done[size_t(x)] == 0) {
        done[size_t(x)] = 1;
        chain.push_back(x);
        if (next_state[size_t(x)] < 0) break;
        x = next_state[size_t(x)];
      }
      int64_t total = kNever;
      int16_t land = 0;
      if (done[size_t(x)] == 2) {
        total = total_[size_t(x)];
        land = land_[size_t(x)];
      } else if (next_state[size_t(x)] < 0) {
        total = 0;  // the chain's last state lands; its own pass is added below
        land = land_[size_t(x)];
      }
      for (size_t i = chain.size(); i-- > 0;) {
        const int32_t c = chain[i];
        total = std::min(kNever, total + pass[size_t(c)]);
        total_[size_t(c)] = total;
        land_[size_t(c)] = land;
        done[size_t(c)] = 2;
      }
    }
    return true;
  }

  int16_t n_;
  int16_t step_ = 0;
  std::vector<int16_t> land_;
  std::vector<int64_t> total_;
};

// Where a user's lookup first meets a value inside the slot range: the
// home slot itself (0 probes), or the value a return from outside comes to.
struct Entry {
  Return::Status status = Return::Status::kBack;
  int16_t value = 0;
  int32_t probes = 0;  // probes used before `value` is probed
};

Entry entry_of(int16_t home, const Returns& returns, int16_t slot_count) {
  Entry e;
  if (in_range(home, slot_count)) {
    e.value = home;
    return e;
  }
  // The value must be probed within the lookup's slot_count probes.
  const Return r = returns.from(home, int32_t{slot_count} - 1);
  e.status = r.status;
  e.value = r.value;
  e.probes = r.moves;
  return e;
}

struct UserSlot {
  int16_t slot;
  int16_t home;
  Entry entry;
  int64_t probes = -1;  // probes before the lookup reaches this slot; -1 never
  bool answered = false;  // by a short walk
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
  // `used`: for each slot (index 0 unused) whether it holds a record.
  StepGraph(std::vector<uint8_t> used, int16_t slot_count)
      : n_(slot_count), used_(std::move(used)), nodes_(size_t(slot_count) + 1) {}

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
  bool explore(int16_t from, const Returns& returns) {
    path_.clear();
    int16_t v = from;
    for (;;) {
      if (nodes_[v].stamp == generation_) {
        if (nodes_[v].state == 1) close_cycle(v);
        break;
      }
      nodes_[v].stamp = generation_;
      nodes_[v].state = 1;
      nodes_[v].cycle = -1;
      nodes_[v].first_child = 0;
      nodes_[v].path_at = static_cast<int16_t>(path_.size());
      path_.push_back(v);
      explored_.push_back(v);
      int16_t w = next_probe(v, step_, n_);
      int32_t probes = 1;
      if (!in_range(w, n_)) {
        // Beyond slot_count probes nothing can follow in any lookup.
        const Return r = returns.from(w, n_);
        if (r.status == Return::Status::kUnsure) return false;
        w = r.status == Return::Status::kBack ? r.value : 0;
        probes += r.moves;
      }
      nodes_[v].next = w;
      nodes_[v].weight = probes;
      if (w == 0 || !used(w)) break;
      v = w;
    }
    for (int16_t u : path_) nodes_[u].state = 2;
    return true;
  }

  bool explored(int16_t slot) const { return nodes_[slot].stamp == generation_; }

  // Most users sit at their home slot or a few probes from it: a walk of
  // at most `slots` slots of the run from `from` (entered after
  // `before` probes) answers for them without labelling the run. True with
  // `*answer` when the walk comes to `target`, an empty slot or the end of
  // the probes; for a user whose name no other user has.
  bool short_walk(int16_t from, int64_t before, int16_t target, int slots,
                  const Returns& returns, Reach* answer) const {
    int16_t v = from;
    int64_t probes = before;
    for (int i = 0; i < slots; ++i) {
      if (probes > n_ - 1) {
        *answer = Reach{Kind::kOutOfProbes, 0};
        return true;
      }
      if (!used(v)) {
        *answer = Reach{Kind::kFreeSlotFirst, v};
        return true;
      }
      if (v == target) {
        *answer = Reach{Kind::kReached, v};
        return true;
      }
      int16_t w = next_probe(v, step_, n_);
      int64_t moves = 1;
      if (!in_range(w, n_)) {
        const Return r = returns.from(w, n_);
        if (r.status == Return::Status::kUnsure) return false;
        if (r.status == Return::Status::kNotWithin) {
          *answer = Reach{Kind::kOutOfProbes, 0};
          return true;
        }
        w = r.value;
        moves += r.moves;
      }
      v = w;
      probes += moves;
    }
    return false;
  }

  // Labels the trees and cycles of every slot explored for this step.
  void label() {
    for (int16_t v : explored_) {
      if (nodes_[v].cycle >= 0) continue;
      const int16_t w = nodes_[v].next;
      if (w != 0 && used(w)) {
        nodes_[v].sibling = nodes_[w].first_child;
        nodes_[w].first_child = v;
      }
    }
    int16_t timer = 0;  // explored slots: fewer than 32767
    std::vector<int16_t>& stack = path_;
    for (int16_t r : explored_) {
      const bool is_root = nodes_[r].cycle >= 0 || nodes_[r].next == 0 || !used(nodes_[r].next);
      if (!is_root) continue;
      nodes_[r].root = r;
      nodes_[r].dist = 0;
      nodes_[r].tin = timer++;
      nodes_[r].child_iter = nodes_[r].first_child;
      stack.assign(1, r);
      while (!stack.empty()) {
        const int16_t u = stack.back();
        const int16_t c = nodes_[u].child_iter;
        if (c == 0) {
          nodes_[u].tout = timer;
          stack.pop_back();
          continue;
        }
        nodes_[u].child_iter = nodes_[c].sibling;
        nodes_[c].root = r;
        nodes_[c].dist = nodes_[u].dist + nodes_[c].weight;  // a path's weights fit 32 bits
        nodes_[c].tin = timer++;
        nodes_[c].child_iter = nodes_[c].first_child;
        stack.push_back(c);
      }
    }
  }

  // Probes from the explored slot `from` until its run reaches `to`, or -1
  // when the run never passes `to`.
  int64_t distance(int16_t from, int16_t to) const {
    if (!explored(to)) return -1;
    const int16_t r = nodes_[from].root;
    if (nodes_[to].cycle < 0) {
      if (nodes_[to].root != r || nodes_[to].tin > nodes_[from].tin || nodes_[from].tin >= nodes_[to].tout) return -1;
      return int64_t{nodes_[from].dist} - nodes_[to].dist;
    }
    if (nodes_[r].cycle != nodes_[to].cycle) return -1;
    const int64_t around = cycle_weight_[nodes_[to].cycle];
    const int64_t ahead =
        ((int64_t{nodes_[to].cycle_pos} - nodes_[r].cycle_pos) % around + around) % around;
    return int64_t{nodes_[from].dist} + ahead;
  }

  // Why the run from the explored slot `from`, entered after `before`
  // probes, reaches nothing more: the empty slot where it ends, or no slot
  // within slot_count probes.
  Reach end_of_run(int16_t from, int32_t before) const {
    const int16_t r = nodes_[from].root;
    if (nodes_[r].cycle >= 0 || nodes_[r].next == 0) return Reach{Kind::kOutOfProbes, 0};
    const int64_t probes = before + int64_t{nodes_[from].dist} + nodes_[r].weight;
    if (probes > n_ - 1) return Reach{Kind::kOutOfProbes, 0};
    return Reach{Kind::kFreeSlotFirst, nodes_[r].next};
  }

 private:
  void close_cycle(int16_t at) {
    const auto id = static_cast<int16_t>(cycle_weight_.size());
    int64_t pos = 0;
    for (size_t i = size_t(nodes_[at].path_at); i < path_.size(); ++i) {
      const int16_t u = path_[i];
      nodes_[u].cycle = id;
      nodes_[u].cycle_pos = static_cast<int32_t>(pos);
      pos += nodes_[u].weight;
    }
    cycle_weight_.push_back(pos);
  }

  int16_t n_;
  int16_t step_ = 0;
  uint16_t generation_ = 0;  // one per step: at most 2 * 1300 + 1
  std::vector<uint8_t> used_;
  // The labels of one slot, kept together so that a visit touches one
  // place in memory.
  struct Node {
    int32_t dist = 0;       // probes to the root of its tree (at most 32766 * 32767)
    int32_t cycle_pos = 0;  // probes from its cycle's first slot
    int32_t weight = 0;     // probes to `next`
    uint16_t stamp = 0;     // the step generation that explored it
    int16_t next = 0;       // the next slot probed in range, 0 none
    int16_t path_at = 0;    // its place on the run being followed
    int16_t cycle = -1;     // its cycle, or -1
    int16_t tin = 0, tout = 0;  // its span in the depth-first walk of its tree
    int16_t root = 0;
    int16_t first_child = 0, sibling = 0, child_iter = 0;
    uint8_t state = 0;  // 1 on the run being followed, 2 done
  };
  std::vector<Node> nodes_;
  std::vector<int64_t> cycle_weight_;
  std::vector<int16_t> explored_, path_;
};

uint64_t key_hash(const UserKey& key) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < key.length; ++i) h = (h ^ key.bytes[i]) * 1099511628211ull;
  return h;
}

// For every user slot the first slot holding a user of the same key: one
// pass through an open-addressed table of the keys met so far (keys of
// equal hash compared in full).
std::vector<int16_t> first_slots_of_keys(const uint8_t* records, const std::vector<uint64_t>& hash,
                                         const std::vector<uint8_t>& is_user, int16_t slot_count) {
  std::vector<int16_t> first(size_t(slot_count) + 1, 0);
  const size_t mask = 65535;  // more than twice as many entries as slots
  std::vector<int16_t> table(mask + 1, 0);
  for (int32_t s = 1; s <= slot_count; ++s) {
    if (!is_user[s]) continue;
    for (size_t at = hash[s] & mask;; at = (at + 1) & mask) {
      const int16_t there = table[at];
      if (there == 0) {
        table[at] = static_cast<int16_t>(s);
        first[s] = static_cast<int16_t>(s);
        break;
      }
      if (hash[there] == hash[s] &&
          same_key(hash_key(record_at(records, there)), hash_key(record_at(records, s)))) {
        first[s] = there;
        break;
      }
    }
  }
  return first;
}

// The answer of a step of 0, which probes the home value again and again
// (or 0 after slot_count): only the home slot can end the lookup.
Reach step_zero_reach(const uint8_t* records, int16_t slot_count, const UserSlot& u) {
  if (!in_range(u.home, slot_count)) return Reach{Kind::kOutOfProbes, 0};
  const uint8_t* rec = record_at(records, u.home);
  if (slot_state(rec) == SlotState::kEmpty) return Reach{Kind::kFreeSlotFirst, u.home};
  if (!same_key(hash_key(rec), hash_key(record_at(records, u.slot)))) {
    return Reach{Kind::kOutOfProbes, 0};
  }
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
    value = next_probe(value, step, slot_count);
  }
  return Reach{Kind::kOutOfProbes, 0};
}

std::vector<Reach> reach_of_users(const uint8_t* records, int16_t slot_count,
                                  std::vector<int16_t>* first_of_name, int short_walk_slots) {
  const size_t size = size_t(slot_count) + 1;
  std::vector<Reach> answers(size);
  std::vector<uint8_t> used(size, 0), is_user(size, 0);
  std::vector<uint64_t> hash(size, 0);
  std::vector<int16_t> step_of(size, 0), home_of(size, 0);
  for (int32_t s = 1; s <= slot_count; ++s) {
    const uint8_t* rec = record_at(records, s);
    const SlotState state = slot_state(rec);
    used[s] = state != SlotState::kEmpty;
    if (state != SlotState::kUser) continue;
    is_user[s] = 1;
    const UserKey key = hash_key(rec);
    hash[s] = key_hash(key);
    step_of[s] = probe_step(key, slot_count);
    home_of[s] = home_slot(key, slot_count);
  }
  std::vector<int16_t> first_slot = first_slots_of_keys(records, hash, is_user, slot_count);
  // Slots whose name another user shares.
  std::vector<uint8_t> shared(size, 0);
  for (int32_t s = 1; s <= slot_count; ++s) {
    if (is_user[s] && first_slot[s] != s) shared[s] = shared[first_slot[s]] = 1;
  }

  // The users by probe step (a step lies within -1287 .. 1277), in slot order.
  constexpr int kStepOffset = 1300;
  std::vector<int32_t> bucket_start(2 * kStepOffset + 2, 0);
  for (int32_t s = 1; s <= slot_count; ++s) {
    if (!is_user[s]) continue;
    ++bucket_start[step_of[s] + kStepOffset + 1];
  }
  for (size_t b = 1; b < bucket_start.size(); ++b) bucket_start[b] += bucket_start[b - 1];
  std::vector<UserSlot> users(size_t(bucket_start.back()));
  {
    std::vector<int32_t> fill(bucket_start.begin(), bucket_start.end() - 1);
    for (int32_t s = 1; s <= slot_count; ++s) {
      if (!is_user[s]) continue;
      UserSlot& u = users[size_t(fill[step_of[s] + kStepOffset]++)];
      u.slot = static_cast<int16_t>(s);
      u.home = home_of[s];
    }
  }

  StepGraph graph(std::move(used), slot_count);
  Returns returns(slot_count);
  // Per name (at its first slot): the user a lookup meets first, and after
  // how many probes.
  std::vector<int64_t> first_probes(size, -1);
  std::vector<int16_t> first_met(size, 0);
  for (size_t b = 0; b + 1 < bucket_start.size(); ++b) {
    if (bucket_start[b] == bucket_start[b + 1]) continue;
    const auto step = static_cast<int16_t>(int(b) - kStepOffset);
    UserSlot* begin = users.data() + bucket_start[b];
    UserSlot* end = users.data() + bucket_start[b + 1];
    if (step == 0) {
      for (UserSlot* u = begin; u != end; ++u) {
        answers[u->slot] = step_zero_reach(records, slot_count, *u);
      }
      continue;
    }
    graph.begin(step);
    bool sure = returns.begin(step);
    for (UserSlot* u = begin; u != end && sure; ++u) {
      u->entry = entry_of(u->home, returns, slot_count);
      if (u->entry.status != Return::Status::kBack) continue;
      if (!shared[u->slot] &&
          graph.short_walk(u->entry.value, u->entry.probes, u->slot, short_walk_slots, returns,
                           &answers[u->slot])) {
        u->answered = true;
        continue;
      }
      if (graph.used(u->entry.value) && !graph.explored(u->entry.value)) {
        sure = graph.explore(u->entry.value, returns);
      }
    }
    if (!sure) {
      for (UserSlot* u = begin; u != end; ++u) {
        answers[u->slot] = plain_reach(records, slot_count, u->slot);
      }
      continue;
    }
    graph.label();
    for (UserSlot* u = begin; u != end; ++u) {
      const Entry& e = u->entry;
      if (u->answered) continue;
      if (e.status == Return::Status::kUnsure) {
        answers[u->slot] = plain_reach(records, slot_count, u->slot);
        continue;
      }
      if (e.status == Return::Status::kNotWithin) {
        answers[u->slot] = Reach{Kind::kOutOfProbes, 0};
        continue;
      }
      if (!graph.used(e.value)) {
        answers[u->slot] = Reach{Kind::kFreeSlotFirst, e.value};
        continue;
      }
      const int64_t along = graph.distance(e.value, u->slot);
      if (along >= 0 && e.probes + along <= slot_count - 1) u->probes = e.probes + along;
      answers[u->slot] =
          u->probes >= 0 ? Reach{Kind::kReached, u->slot} : graph.end_of_run(e.value, e.probes);
      // Users of one name share their sequence: the lookup ends at the one
      // that comes first on it.
      if (u->probes >= 0 && shared[u->slot]) {
        const int16_t name = first_slot[u->slot];
        if (first_probes[name] < 0 || u->probes < first_probes[name]) {
          first_probes[name] = u->probes;
          first_met[name] = u->slot;
        }
      }
    }
    for (UserSlot* u = begin; u != end; ++u) {
      if (!shared[u->slot] || u->entry.status == Return::Status::kUnsure) continue;
      const int16_t met = first_met[first_slot[u->slot]];
      if (met != 0 && met != u->slot) answers[u->slot] = Reach{Kind::kSameNameFirst, met};
    }
  }
  if (first_of_name) *first_of_name = std::move(first_slot);
  return answers;
}

}  // namespace pelkaro
