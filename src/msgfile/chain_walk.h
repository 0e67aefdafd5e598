// The one walk along the message chain. It steps from header block to header
// block by the block counts, mends a break by searching forward for the next
// record that carries the chain, and counts the messages a board left behind
// next_free_record. The scan, the repair, the health check and the helpers of
// the tests and tools all walk through it and act on what it tells them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "msgfile/decimal_field.h"
#include "msgfile/records.h"
#include "platform/file.h"

namespace pelkaro {

// Where the walk reads its records. The walk asks only for records from 1 to
// the last record it was given, each at most once, in rising order.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Reads record n into `rec`; false when it cannot be had (the source
  // remembers why).
  virtual bool read(int32_t n, Record& rec) = 0;
};

// The records of a file through the seam, one read each. A short read is a
// failure the file remembers: the file shrank under the walk.
class FileRecords final : public RecordSource {
 public:
  explicit FileRecords(File& file) : file_(file) {}
  bool read(int32_t n, Record& rec) override;

 private:
  File& file_;
};

// The records of a file's bytes held in memory; a partial record at the end
// is none.
class MemoryRecords final : public RecordSource {
 public:
  MemoryRecords(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(int32_t n, Record& rec) override;
  int32_t last_record() const;

 private:
  const uint8_t* data_;
  size_t size_;
};

// The records the walk covers. Messages are taken from `first` (at least 1)
// up to in front of `next_free` or to `last_record`, whichever ends first; a
// search past a break may look on to `last_record`.
struct ChainBounds {
  int32_t first = 0;
  int32_t next_free = 0;
  int32_t last_record = 0;
};

// A header block on the chain.
struct ChainMessage {
  int32_t at;            // its record
  int16_t blocks;        // records it covers, itself included
  bool active;           // marked active; otherwise killed
  const Record& header;  // the header block itself
  // Its msg_number, when the field holds one (read on asking: the walk
  // itself needs no number).
  std::optional<int16_t> number() const;
};

// A record where the chain should go on and cannot (chain_block_count gives
// no value), and what the search forward made of it.
struct ChainBreak {
  int32_t at;
  const Record& record;  // the record at `at`
  // The first record behind `at` that carries the chain, and its number; 0
  // when no record up to the last one does.
  int32_t found;
  std::optional<int16_t> found_number;
  // The walk takes the chain up again at `found`. Otherwise it ends here:
  // nothing was found, or what was found lies at or behind next_free_record.
  bool resumes;
};

// A header block that could carry the chain, standing among the blocks of
// the message at `msg_at` (the first such one only): the message's block
// count may be damaged, and the walk reads this one as text. It is told
// right after that message.
struct HeaderInside {
  int32_t at;
  std::optional<int16_t> number;
  int32_t msg_at;
};

// What the walk tells as it goes. Every call comes in record order.
class ChainVisitor {
 public:
  virtual ~ChainVisitor() = default;
  // False stops the walk (ChainWalkEnd::kStopped).
  virtual bool message(const ChainMessage& msg) = 0;
  virtual void broken(const ChainBreak&) {}
  // Only when the walk was asked to look inside the messages.
  virtual void header_inside(const HeaderInside&) {}
  // The walk ended at next_free_record itself, by the chain or by a search
  // that found a header block there, and `count` messages (at least one,
  // active and killed together) follow on the chain from `from`, as far as
  // records carry it without a break.
  virtual void behind_end(int32_t /*from*/, int /*count*/) {}
};

enum class ChainWalkEnd { kEnded, kStopped, kReadFailed };

struct ChainWalkOptions {
  // Reads every block of each message for a header block among them (see
  // HeaderInside); otherwise only the records the chain steps on.
  bool look_inside = false;
};

namespace chain_walk_detail {

// One walk: the record last read is kept, so that a record the search found
// is not read a second time when the walk steps onto it.
template <typename Source, typename Visitor>
class Walk {
 public:
  Walk(Source& records, const ChainBounds& bounds, Visitor& visitor, ChainWalkOptions options)
      : records_(records), bounds_(bounds), visitor_(visitor), options_(options) {}

  ChainWalkEnd run() {
    const int32_t last = bounds_.last_record;
    const int32_t end = std::min<int32_t>(bounds_.next_free, last + 1);
    int32_t r = bounds_.first;
    while (r < end) {
      if (!get(r)) return ChainWalkEnd::kReadFailed;
      if (const std::optional<int16_t> blocks = chain_block_count(rec_, r, last)) {
        const ChainMessage msg{r, *blocks, is_active(rec_), rec_};
        if (!visitor_.message(msg)) return ChainWalkEnd::kStopped;
        if (options_.look_inside && !look_inside(r, *blocks)) {
          return ChainWalkEnd::kReadFailed;
        }
        r += *blocks;
        continue;
      }
      // A break: the chain is taken up at the next record that carries it,
      // if that lies in front of the end of the messages.
      const Record broken = rec_;
      const int32_t found = first_link(r + 1, last + 1);
      if (failed_) return ChainWalkEnd::kReadFailed;
      std::optional<int16_t> found_number;
      if (found != 0) found_number = read_decimal_field(rec_, kMsgNumberField);
      const bool resumes = found != 0 && found < end;
      visitor_.broken({r, broken, found, found_number, resumes});
      if (!resumes) {
        r = found != 0 ? found : last + 1;
        break;
      }
      r = found;
    }
    if (r == bounds_.next_free) return count_behind_end(r);
    // A next free record in front of the first message record: one past
    // 32767 wraps to -32768 (a file whose last message ends on record
    // 32767), or the HEADER holds garbage. The chain is then empty, and
    // every message from the first record on stands behind its end.
    if (bounds_.next_free < bounds_.first) return count_behind_end(bounds_.first);
    return ChainWalkEnd::kEnded;
  }

 private:
  // Reads record n into rec_ unless it is there already.
  bool get(int32_t n) {
    if (held_ == n) return true;
    if (!records_.read(n, rec_)) {
      failed_ = true;
      return false;
    }
    held_ = n;
    return true;
  }

  // The first record from `from` to in front of `to` that carries the chain,
  // left in rec_; 0 when there is none or a read failed.
  int32_t first_link(int32_t from, int32_t to) {
    for (int32_t r = from; r < to; ++r) {
      if (!get(r)) return 0;
      if (chain_block_count(rec_, r, bounds_.last_record)) return r;
    }
    return 0;
  }

  bool look_inside(int32_t at, int16_t blocks) {
    const int32_t inside = first_link(at + 1, at + blocks);
    if (failed_) return false;
    if (inside != 0) {
      visitor_.header_inside({inside, read_decimal_field(rec_, kMsgNumberField), at});
    }
    return true;
  }

  // The messages from next_free_record on, as far as records carry the chain.
  ChainWalkEnd count_behind_end(int32_t from) {
    int count = 0;
    for (int32_t at = from; at <= bounds_.last_record;) {
      if (!get(at)) return ChainWalkEnd::kReadFailed;
      const std::optional<int16_t> blocks = chain_block_count(rec_, at, bounds_.last_record);
      if (!blocks) break;
      ++count;
      at += *blocks;
    }
    if (count > 0) visitor_.behind_end(from, count);
    return ChainWalkEnd::kEnded;
  }

  Source& records_;
  const ChainBounds bounds_;
  Visitor& visitor_;
  ChainWalkOptions options_;
  Record rec_;
  int32_t held_ = 0;  // the record in rec_, or 0
  bool failed_ = false;
};

}  // namespace chain_walk_detail

// Walks the chain within `bounds` over `records` and tells `visitor` of each
// message, break and header inside a message, then of the messages behind
// next_free_record. A failed read ends the walk at once (kReadFailed).
// `Source` is a RecordSource and `Visitor` a ChainVisitor; made `final`,
// their calls are bound at compile time, which keeps the scan's walk as fast
// as a loop of its own.
template <typename Source, typename Visitor>
ChainWalkEnd walk_chain(Source& records, const ChainBounds& bounds, Visitor& visitor,
                        ChainWalkOptions options = {}) {
  return chain_walk_detail::Walk<Source, Visitor>(records, bounds, visitor, options).run();
}

}  // namespace pelkaro
