#include "msgfile/msg_file_check.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/reporter.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"

namespace pelkaro {
namespace {

using Status = MsgFileCheck::Status;

// The file's records, read forward through a window of records: every walk
// of the check moves forward, so each record is read once. A failed read is
// remembered by the file; the record then reads as blanks.
class RecordWindow {
 public:
  static constexpr int32_t kRecords = 512;

  RecordWindow(File& file, Buffer buffer, int32_t last_record)
      : file_(file), buffer_(std::move(buffer)), last_record_(last_record) {}

  Record get(int32_t n) {
    Record rec;
    if (n < first_ || n >= first_ + count_) fill_from(n);
    if (n < first_ || n >= first_ + count_) {
      rec.fill(' ');
      return rec;
    }
    std::memcpy(rec.data(), buffer_.data() + size_t(n - first_) * kRecordSize, rec.size());
    return rec;
  }

 private:
  void fill_from(int32_t n) {
    first_ = n;
    count_ = 0;
    if (!file_.ok() || n < 1 || n > last_record_) return;
    const int32_t wanted = std::min(kRecords, last_record_ - n + 1);
    const size_t bytes = size_t(wanted) * kRecordSize;
    file_.seek(record_offset(n));
    if (file_.read(buffer_.data(), bytes) != bytes) {
      file_.fail("record " + std::to_string(n) + " cannot be read whole");
      return;
    }
    count_ = wanted;
  }

  File& file_;
  Buffer buffer_;
  int32_t last_record_;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

struct Checker {
  RecordWindow* window = nullptr;
  int32_t last_record = 0;
  MsgFileCheck& result;

  void add(int32_t at, std::string text) { result.findings.push_back({at, std::move(text)}); }

  Record record(int32_t n) const { return window->get(n); }
};

std::string msg_name(std::optional<int16_t> number) {
  return number ? format_report("msg %05d", *number) : std::string("a msg without a number");
}

// What makes the record at `at` no link of the chain, in the words of a
// finding.
std::string why_no_link(const Record& rec, int32_t last_record) {
  if (!is_msg_header(rec)) return "no msg header where the chain goes on";
  const std::optional<int16_t> blocks = read_decimal_field(rec, kBlockCountField);
  if (!blocks) return "msg header whose block count holds no number";
  if (*blocks < 1) return format_report("msg header with a block count of %d", *blocks);
  return format_report("msg header with a block count of %d, past the file's last record %d",
                       *blocks, last_record);
}

// The HEADER fields that a run reads or writes but the load does not insist on.
void check_header_fields(Checker& c, const Record& rec) {
  MsgFileCheck& r = c.result;
  const HeaderValues& h = r.header;
  r.highest_readable = read_decimal_field(rec, kHighestMsgNumberField).has_value();
  r.user_count_readable = read_decimal_field(rec, kUserCountField).has_value();
  if (!r.highest_readable) c.add(1, "HEADER field highest_msg_number holds no number");
  if (!r.user_count_readable) c.add(1, "HEADER field user_count holds no number");
  const std::optional<int16_t> stored_last = read_decimal_field(rec, kLastRecordField);
  if (!stored_last) {
    c.add(1, "HEADER field last_record holds no number");
  } else if (*stored_last != c.last_record) {
    c.add(1, format_report("HEADER field last_record %d is not the file's last record %d",
                           *stored_last, c.last_record));
  }
  if (h.next_free_record < h.first_msg_record) {
    c.add(1, format_report("HEADER field next_free_record %d lies before first_msg_record %d",
                           h.next_free_record, h.first_msg_record));
  } else if (h.next_free_record > c.last_record + 1) {
    c.add(1, format_report("HEADER field next_free_record %d lies behind the file's last "
                           "record %d",
                           h.next_free_record, c.last_record));
  }
}

// The first record from `from` on that carries the chain, or 0.
int32_t next_link(const Checker& c, int32_t from) {
  for (int32_t r = from; r <= c.last_record; ++r) {
    if (chain_block_count(c.record(r), r, c.last_record)) return r;
  }
  return 0;
}

// A header block that could carry the chain on, standing among the blocks
// of the message at `at`: its block count is too large (one damaged digit is
// enough), and the walk takes the messages behind it for its text. The first
// such block is named.
void check_blocks_inside(Checker& c, int32_t at, int16_t blocks, std::optional<int16_t> number) {
  const int32_t inside_end = std::min<int32_t>(at + blocks, c.last_record + 1);
  for (int32_t r = at + 1; r < inside_end; ++r) {
    const Record rec = c.record(r);
    if (!chain_block_count(rec, r, c.last_record)) continue;
    c.add(r, format_report("a msg header (%s) inside %s's blocks; a block count may be damaged",
                           msg_name(read_decimal_field(rec, kMsgNumberField)).c_str(),
                           msg_name(number).c_str()));
    return;
  }
}

// Walks the chain as the scan does and checks each message on it.
// `first_at` has room for the record of each of the 65536 message numbers.
void check_chain(Checker& c, int32_t* first_at) {
  MsgFileCheck& result = c.result;
  const HeaderValues& h = result.header;
  const int32_t next_free = h.next_free_record;
  const int32_t end = std::min<int32_t>(next_free, c.last_record + 1);
  std::optional<int16_t> previous;
  int32_t previous_at = 0;
  int16_t highest = 0;
  int32_t highest_at = 0;

  int32_t r = h.first_msg_record;
  while (r < end) {
    const int32_t at = r;
    const Record rec = c.record(at);
    if (const std::optional<int16_t> blocks = chain_block_count(rec, at, c.last_record)) {
      ++result.msgs_on_chain;
      if (!is_active(rec)) ++result.killed_on_chain;
      const std::optional<int16_t> number = read_decimal_field(rec, kMsgNumberField);
      if (!number) {
        c.add(at, "msg header without a msg number");
      } else {
        int32_t& seen = first_at[static_cast<uint16_t>(*number)];
        if (seen != 0) {
          c.add(at, format_report("msg %05d again, first at record %d", *number, seen));
        } else if (previous && *number < *previous) {
          c.add(at, format_report("msg %05d below %s at record %d before it", *number,
                                  msg_name(previous).c_str(), previous_at));
        }
        if (seen == 0) seen = at;
        previous = number;
        previous_at = at;
        if (highest_at == 0 || *number > highest) {
          highest = *number;
          highest_at = at;
        }
      }
      check_blocks_inside(c, at, *blocks, number);
      r = at + *blocks;
      if (r > next_free && next_free <= c.last_record + 1) {
        c.add(at, format_report("%s of %d blocks runs past next_free_record %d",
                                msg_name(number).c_str(), *blocks, next_free));
      }
      continue;
    }
    // A break: the scan searches on for the next header block.
    const int32_t found = next_link(c, at + 1);
    const std::string why = why_no_link(rec, c.last_record);
    if (found != 0 && found < end) {
      c.add(at, why + format_report(
                          "; a run takes the chain up again at record %d (%s)", found,
                          msg_name(read_decimal_field(c.record(found), kMsgNumberField)).c_str()));
      r = found;
    } else {
      c.add(at, why + "; no msg follows before next_free_record, a run ends the msgs here");
      r = found == next_free ? next_free : end;
      break;
    }
  }

  if (r == next_free) {
    // Messages behind the HEADER's end: a rewrite would drop them.
    int behind = 0;
    for (int32_t at = r; at <= c.last_record;) {
      const std::optional<int16_t> blocks = chain_block_count(c.record(at), at, c.last_record);
      if (!blocks) break;
      ++behind;
      at += *blocks;
    }
    if (behind > 0) {
      c.add(next_free,
            format_report("%d %s behind the HEADER's next free record %d; repair with -fix to "
                          "take them in",
                          behind, behind == 1 ? "msg stands" : "msgs stand", next_free));
    }
  }
  if (highest_at != 0 && result.highest_readable && highest > h.highest_msg_number) {
    c.add(1, format_report("HEADER field highest_msg_number %d is below msg %05d at record %d",
                           h.highest_msg_number, highest, highest_at));
  }
}

}  // namespace

MsgFileCheck check_message_file(File& file, Allocator& alloc) {
  MsgFileCheck result;
  Checker c{nullptr, 0, result};
  const int64_t length = file.size();
  if (length < 0 || !file.ok()) {
    result.error = file.error();
    return result;
  }
  const LoadedHeader loaded = load_header_record(file);
  if (loaded.status == LoadedHeader::Status::kUnreadable) {
    result.error = file.error();
    return result;
  }
  result.status = Status::kChecked;
  if (loaded.status == LoadedHeader::Status::kTooLarge) {
    c.add(kMaxRecords + 1, format_report("the file holds %lld records, more than 32767; a run "
                                         "refuses it",
                                         static_cast<long long>(whole_records(length))));
    return result;
  }
  result.records = static_cast<int32_t>(whole_records(length));
  c.last_record = result.records;

  Buffer buffer = alloc.allocate(size_t{RecordWindow::kRecords} * kRecordSize);
  if (!buffer) {
    result.status = Status::kNoMemory;
    return result;
  }
  // The record of each message number met, zero-filled: in memory from
  // `alloc` like the window, so that a check without memory says so.
  Buffer first_at = alloc.allocate(size_t{65536} * sizeof(int32_t));
  if (!first_at) {
    result.status = Status::kNoMemory;
    return result;
  }
  RecordWindow window(file, std::move(buffer), c.last_record);
  c.window = &window;
  Record header{};
  if (result.records >= 1) header = c.record(1);
  if (!file.ok()) {
    result.status = Status::kUnreadable;
    result.error = file.error();
    return result;
  }

  if (loaded.status == LoadedHeader::Status::kInconsistent) {
    result.status = Status::kInconsistentHeader;
    for (const std::string& why : loaded.inconsistencies) c.add(1, why);
    return result;
  }
  result.header = loaded.values;
  check_header_fields(c, header);
  if (length % kRecordSize != 0) {
    c.add(result.records + 1, format_report("a partial record of %d bytes at the end of the file",
                                            static_cast<int>(length % kRecordSize)));
  }
  check_chain(c, reinterpret_cast<int32_t*>(first_at.data()));
  if (!file.ok()) {
    result.status = Status::kUnreadable;
    result.error = file.error();
    result.findings.clear();
    return result;
  }
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const CheckFinding& a, const CheckFinding& b) { return a.at < b.at; });
  return result;
}

}  // namespace pelkaro
