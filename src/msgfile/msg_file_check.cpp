#include "msgfile/msg_file_check.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/reporter.h"
#include "msgfile/chain_walk.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"

namespace pelkaro {
namespace {

// The file's records, read forward through a window of records: the walk
// moves forward, so each record is read from the file once. A failed read is
// remembered by the file.
class RecordWindow final : public RecordSource {
 public:
  static constexpr int32_t kRecords = 512;

  RecordWindow(File& file, Buffer buffer, int32_t last_record)
      : file_(file), buffer_(std::move(buffer)), last_record_(last_record) {}

  bool read(int32_t n, Record& rec) override {
    if (n < first_ || n >= first_ + count_) fill_from(n);
    if (n < first_ || n >= first_ + count_) return false;
    std::memcpy(rec.data(), buffer_.data() + size_t(n - first_) * kRecordSize, rec.size());
    return true;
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
  int32_t last_record = 0;
  MsgFileCheck& result;

  void add(int32_t at, std::string text) { result.findings.push_back({at, std::move(text)}); }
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

// Checks each message on the chain, each break and each header block among
// a message's blocks, and the messages behind next_free_record.
// `first_at` has room for the record of each of the 65536 message numbers.
class ChainChecker final : public ChainVisitor {
 public:
  ChainChecker(Checker& c, int32_t* first_at) : c_(c), first_at_(first_at) {}

  bool message(const ChainMessage& msg) override {
    MsgFileCheck& result = c_.result;
    ++result.msgs_on_chain;
    if (!msg.active) ++result.killed_on_chain;
    const std::optional<int16_t> number = msg.number();
    number_ = number;
    if (!number) {
      c_.add(msg.at, "msg header without a msg number");
    } else {
      check_number(msg.at, *number);
    }
    const int32_t next_free = result.header.next_free_record;
    if (msg.at + msg.blocks > next_free && next_free <= c_.last_record + 1) {
      c_.add(msg.at, format_report("%s of %d blocks runs past next_free_record %d",
                                   msg_name(number).c_str(), msg.blocks, next_free));
    }
    return true;
  }

  void broken(const ChainBreak& b) override {
    const std::string why = why_no_link(b.record, c_.last_record);
    if (b.resumes) {
      c_.add(b.at, why + format_report("; a run takes the chain up again at record %d (%s)",
                                       b.found, msg_name(b.found_number).c_str()));
    } else {
      c_.add(b.at, why + "; no msg follows before next_free_record, a run ends the msgs here");
    }
  }

  // A block count too large (one damaged digit is enough) makes the walk
  // take the messages behind it for text.
  void header_inside(const HeaderInside& h) override {
    c_.add(h.at, format_report("a msg header (%s) inside %s's blocks; a block count may be damaged",
                               msg_name(h.number).c_str(), msg_name(number_).c_str()));
  }

  // Messages behind the HEADER's end: a rewrite would drop them.
  void behind_end(int32_t from, int count) override {
    c_.add(from, format_report("%d %s behind the HEADER's next free record %d; repair with -fix "
                               "to take them in",
                               count, count == 1 ? "msg stands" : "msgs stand", from));
  }

  void check_highest() {
    const MsgFileCheck& result = c_.result;
    if (highest_at_ != 0 && result.highest_readable &&
        highest_ > result.header.highest_msg_number) {
      c_.add(1, format_report("HEADER field highest_msg_number %d is below msg %05d at record %d",
                              result.header.highest_msg_number, highest_, highest_at_));
    }
  }

 private:
  // Numbers rise along the chain and are unique.
  void check_number(int32_t at, int16_t number) {
    int32_t& seen = first_at_[static_cast<uint16_t>(number)];
    if (seen != 0) {
      c_.add(at, format_report("msg %05d again, first at record %d", number, seen));
    } else if (previous_ && number < *previous_) {
      c_.add(at, format_report("msg %05d below %s at record %d before it", number,
                               msg_name(previous_).c_str(), previous_at_));
    }
    if (seen == 0) seen = at;
    previous_ = number;
    previous_at_ = at;
    if (highest_at_ == 0 || number > highest_) {
      highest_ = number;
      highest_at_ = at;
    }
  }

  Checker& c_;
  int32_t* first_at_;
  std::optional<int16_t> previous_;
  int32_t previous_at_ = 0;
  int16_t highest_ = 0;
  int32_t highest_at_ = 0;
  std::optional<int16_t> number_;  // of the message last told
};

// Walks the chain as the scan does, looking inside every message as well.
void check_chain(Checker& c, RecordWindow& window, int32_t* first_at) {
  const HeaderValues& h = c.result.header;
  ChainChecker checker(c, first_at);
  ChainWalkOptions options;
  options.look_inside = true;
  // A failed read is remembered by the file, and the caller drops every finding.
  if (walk_chain(window, ChainBounds{h.first_msg_record, h.next_free_record, c.last_record},
                 checker, options) != ChainWalkEnd::kEnded) {
    return;
  }
  checker.check_highest();
}

// The check of a file that could not be read: the file remembers why.
MsgFileCheck& not_read(File& file, MsgFileCheck& result) {
  result.failure =
      Failure{FailedStep::kCheckMsgRead, Status::io_error("", file.status().reason()), {}};
  result.findings.clear();
  return result;
}

// Marks the check unreadable, its findings dropped, when the file saw a
// failure; true then.
bool unreadable(File& file, MsgFileCheck& result) {
  if (file.ok()) return false;
  not_read(file, result);
  return true;
}

// The file's length and its HEADER record as the scan loads it; false, with
// the check unreadable, when either cannot be had.
bool length_and_header(File& file, MsgFileCheck& result, int64_t& length, LoadedHeader& loaded) {
  length = file.size();
  if (length >= 0 && file.ok()) {
    loaded = load_header_record(file);
    if (loaded.status != LoadedHeader::Status::kUnreadable) return true;
  }
  not_read(file, result);
  return false;
}

}  // namespace

MsgFileCheck check_message_file(File& file, Allocator& alloc) {
  MsgFileCheck result;
  Checker c{0, result};
  int64_t length = 0;
  LoadedHeader loaded{LoadedHeader::Status::kUnreadable, {}, {}};
  if (!length_and_header(file, result, length, loaded)) return result;
  if (loaded.status == LoadedHeader::Status::kTooLarge) {
    c.add(kMaxRecords + 1, format_report("the file holds %lld records, more than 32767; a run "
                                         "refuses it",
                                         static_cast<long long>(whole_records(length))));
    return result;
  }
  result.records = static_cast<int32_t>(whole_records(length));
  c.last_record = result.records;

  Buffer buffer = alloc.allocate(size_t{RecordWindow::kRecords} * kRecordSize);
  // The record of each message number met, zero-filled: in memory from
  // `alloc` like the window, so that a check without memory says so.
  Buffer first_at = buffer ? alloc.allocate(size_t{65536} * sizeof(int32_t)) : Buffer();
  if (!buffer || !first_at) {
    result.failure =
        Failure{FailedStep::kCheckMsgNoMemory, Status::no_memory("messages buffer"), {}};
    return result;
  }
  RecordWindow window(file, std::move(buffer), c.last_record);
  Record header{};
  if (result.records >= 1) window.read(1, header);
  if (unreadable(file, result)) return result;

  if (loaded.status == LoadedHeader::Status::kInconsistent) {
    result.header_inconsistent = true;
    for (const std::string& why : loaded.inconsistencies) c.add(1, why);
    return result;
  }
  result.header = loaded.values;
  check_header_fields(c, header);
  if (length % kRecordSize != 0) {
    c.add(result.records + 1, format_report("a partial record of %d bytes at the end of the file",
                                            static_cast<int>(length % kRecordSize)));
  }
  check_chain(c, window, reinterpret_cast<int32_t*>(first_at.data()));
  if (unreadable(file, result)) return result;
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const CheckFinding& a, const CheckFinding& b) { return a.at < b.at; });
  return result;
}

}  // namespace pelkaro
