#include "msgfile/scan.h"

#include <string>

#include "base/day_number.h"
#include "base/sixteen_bit.h"
#include "msgfile/chain_walk.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"

namespace pelkaro {
namespace {

// Enters the active messages into the index, counts the killed ones and
// reports each mended break.
class ScanVisitor final : public ChainVisitor {
 public:
  ScanVisitor(ScanResult& result, int16_t today, Reporter& report, Allocator& alloc,
              MsgIndex& index)
      : result_(result), today_(today), report_(report), alloc_(alloc), index_(index) {}

  bool message(const ChainMessage& msg) override {
    ++result_.headers_found;
    if (!msg.active) result_.killed_count = add16(result_.killed_count, 1);
    // A date that does not read as a date gives no age: such a message
    // counts as posted today.
    auto posted = date_field_day_number(msg.header.data() + kMsgDateAt);
    MsgIndexEntry entry;
    entry.number = msg.number().value_or(0);
    entry.new_number = entry.number;
    entry.blocks = msg.blocks;
    entry.age_days = posted ? day_difference(today_, *posted) : 0;
    entry.file_offset = record_offset(msg.at);
    entry.fate = msg.active ? MsgFate::kStays : MsgFate::kKilled;
    if (!index_.append(alloc_, entry)) {
      result_.failure = Failure{FailedStep::kMsgNoMemory, Status::no_memory("messages list"), {}};
      return false;
    }
    return true;
  }

  void broken(const ChainBreak& b) override {
    result_.link_repaired = true;
    // A search that came to a message exactly at next_free_record found no
    // mended break but the chain going on behind the HEADER's end, judged
    // after the walk with nothing fixed.
    if (b.found != 0 && b.found == result_.header.next_free_record) return;
    if (b.found != 0) {
      result_.mends.push_back({ChainMend::kLinkFixed, b.found_number.value_or(0)});
      report_.report(chain_mend_text(result_.mends.back()), true, LogLevel::kRepair);
    }
    if (!b.resumes) {
      result_.mends.push_back({ChainMend::kCorruptionFixed, 0});
      report_.alert(chain_mend_text(result_.mends.back()));
    }
  }

  void behind_end(int32_t from, int count) override {
    result_.msgs_behind_end = count;
    result_.behind_end_from = from;
  }

 private:
  ScanResult& result_;
  int16_t today_;
  Reporter& report_;
  Allocator& alloc_;
  MsgIndex& index_;
};

// The scan ended by a read that failed: the file remembers why.
ScanResult read_failed(File& file, const std::string& name, ScanResult& result) {
  result.failure =
      Failure{FailedStep::kMsgRead, Status::io_error(name, file.status().reason()), {}};
  return result;
}

}  // namespace

std::string chain_mend_text(const ChainMend& mend) {
  return mend.kind == ChainMend::kLinkFixed
             ? format_report("Fixed broken link at msg %05d.", mend.next_number)
             : std::string("Fixed msg file corruption.");
}

ScanResult scan_message_file(File& file, const std::string& name, int16_t today, bool quiet,
                             Reporter& report, Allocator& alloc, MsgIndex& index) {
  index.clear();
  ScanResult result;
  if (quiet) report.progress().begin("  Scanning msg file");

  const LoadedHeader loaded = load_header_record(file);
  switch (loaded.status) {
    case LoadedHeader::Status::kLoaded:
      break;
    case LoadedHeader::Status::kInconsistent:
      result.failure = inconsistent_header_failure(name, loaded);
      return result;
    case LoadedHeader::Status::kUnreadable:
    case LoadedHeader::Status::kTooLarge:  // the message phase refuses such a file first
      return read_failed(file, name, result);
  }
  result.header = loaded.values;
  FileRecords records(file);
  const ChainBounds bounds{result.header.first_msg_record, result.header.next_free_record,
                           result.header.last_record};
  ScanVisitor visitor(result, today, report, alloc, index);
  switch (walk_chain(records, bounds, visitor)) {
    case ChainWalkEnd::kEnded:
      break;
    case ChainWalkEnd::kStopped:  // the index could not grow: the visitor set the failure
      return result;
    case ChainWalkEnd::kReadFailed:
      return read_failed(file, name, result);
  }
  // Messages from next_free_record on: a rewrite from this index would
  // lose every one of them.
  if (result.msgs_behind_end > 0) return result;

  report.progress().end();
  report.report(format_report("Found %05d active msgs.", static_cast<int>(index.count())), true,
                LogLevel::kSummary);
  return result;
}

}  // namespace pelkaro
