#include "msgfile/chain_walk.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "msgfile/decimal_field.h"

namespace pelkaro {

std::optional<int16_t> ChainMessage::number() const {
  return read_decimal_field(header, kMsgNumberField);
}

bool FileRecords::read(int32_t n, Record& rec) {
  file_.seek(record_offset(n));
  if (file_.read(rec.data(), rec.size()) != rec.size()) {
    file_.fail("record " + std::to_string(n) + " cannot be read whole");
  }
  return file_.ok();
}

bool MemoryRecords::read(int32_t n, Record& rec) {
  if (n < 1 || n > last_record()) return false;
  std::memcpy(rec.data(), data_ + size_t(record_offset(n)), rec.size());
  return true;
}

int32_t MemoryRecords::last_record() const {
  return static_cast<int32_t>(whole_records(static_cast<int64_t>(size_)));
}

namespace {

// One walk: the record last read is kept, so that a record the search found
// is not read a second time when the walk steps onto it.
class Walk {
 public:
  Walk(RecordSource& records, const ChainBounds& bounds, ChainVisitor& visitor,
       ChainWalkOptions options)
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
        if (options_.look_inside && !look_inside(r, *blocks, msg.number())) {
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

  bool look_inside(int32_t at, int16_t blocks, std::optional<int16_t> number) {
    const int32_t inside = first_link(at + 1, at + blocks);
    if (failed_) return false;
    if (inside != 0) {
      visitor_.header_inside({inside, read_decimal_field(rec_, kMsgNumberField), at, number});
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

  RecordSource& records_;
  const ChainBounds& bounds_;
  ChainVisitor& visitor_;
  ChainWalkOptions options_;
  Record rec_;
  int32_t held_ = 0;  // the record in rec_, or 0
  bool failed_ = false;
};

}  // namespace

ChainWalkEnd walk_chain(RecordSource& records, const ChainBounds& bounds, ChainVisitor& visitor,
                        ChainWalkOptions options) {
  return Walk(records, bounds, visitor, options).run();
}

}  // namespace pelkaro
