#include "msgfile/scan.h"

#include <algorithm>
#include <string>

#include "base/day_number.h"
#include "base/sixteen_bit.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"

namespace pelkaro {
namespace {

// Reads record n, which lies within the file's length as loaded: a short
// read means the file shrank under the scan, a failure like any other.
bool read_record(File& file, int32_t n, Record* rec) {
  file.seek(record_offset(n));
  if (file.read(rec->data(), rec->size()) != rec->size()) {
    file.fail("record " + std::to_string(n) + " cannot be read whole");
  }
  return file.ok();
}

}  // namespace

ScanResult scan_message_file(File& file, const std::string& name, int16_t today, bool quiet,
                             Reporter& report, Allocator& alloc, MsgIndex& index) {
  using Status = ScanResult::Status;
  index.clear();
  ScanResult result;
  if (quiet) report.progress().begin("  Scanning msg file");

  const LoadedHeader loaded = load_header_record(file);
  switch (loaded.status) {
    case LoadedHeader::Status::kLoaded:
      break;
    case LoadedHeader::Status::kInconsistent:
      report_inconsistent_header(report, name, loaded);
      result.status = Status::kInconsistentHeader;
      return result;
    case LoadedHeader::Status::kUnreadable:
    case LoadedHeader::Status::kTooLarge:  // the message phase refuses such a file first
      return result;
  }
  result.header = loaded.values;
  const int32_t last_record = result.header.last_record;
  // The message area ends at next_free_record, or behind the file's last
  // record when the header points further: no record beyond the file is read.
  const int32_t end = std::min<int32_t>(result.header.next_free_record, last_record + 1);

  Record rec;
  int32_t r = result.header.first_msg_record;
  while (r < end) {
    if (!read_record(file, r, &rec)) return result;
    const int32_t at = r++;
    if (auto blocks = chain_block_count(rec, at, last_record)) {
      ++result.headers_found;
      if (is_active(rec)) {
        // A date that does not read as a date gives no age: such a message
        // counts as posted today.
        auto posted = date_field_day_number(rec.data() + kMsgDateAt);
        MsgIndexEntry entry;
        entry.number = read_decimal_field(rec, kMsgNumberField).value_or(0);
        entry.new_number = entry.number;
        entry.blocks = *blocks;
        entry.age_days = posted ? day_difference(today, *posted) : 0;
        entry.file_offset = record_offset(at);
        if (!index.append(alloc, entry)) {
          report.no_memory("messages list");
          result.status = Status::kNoMemory;
          return result;
        }
      } else {
        result.killed_count = add16(result.killed_count, 1);
      }
      r = at + *blocks;
      continue;
    }

    // The chain is broken at `at`: search forward for the next header block.
    result.link_repaired = true;
    bool header_found = false;
    for (; r <= last_record; ++r) {
      if (!read_record(file, r, &rec)) return result;
      if (chain_block_count(rec, r, last_record)) {
        header_found = true;
        break;
      }
    }
    // The search came to a message exactly at next_free_record: that is no
    // mended break but the chain going on behind the HEADER's end, judged
    // below with nothing fixed.
    if (header_found && r == result.header.next_free_record) break;
    if (header_found) {
      report.report(format_report("Fixed broken link at msg %05d.",
                                  read_decimal_field(rec, kMsgNumberField).value_or(0)),
                    true, LogLevel::kRepair);
    }
    if (r >= end) report.alert("Fixed msg file corruption.");
  }

  if (r == result.header.next_free_record) {
    // Count the messages from next_free_record on, as far as records carry
    // the chain; a rewrite would lose every one of them.
    int behind = 0;
    for (int32_t at = r; at <= last_record;) {
      if (!read_record(file, at, &rec)) return result;
      auto blocks = chain_block_count(rec, at, last_record);
      if (!blocks) break;
      ++behind;
      at += *blocks;
    }
    if (behind > 0) {
      result.msgs_behind_end = behind;
      result.behind_end_from = r;
      result.status = Status::kMessagesBehindEnd;
      return result;
    }
  }

  report.progress().end();
  report.report(format_report("Found %05d active msgs.", static_cast<int>(index.count())), true,
                LogLevel::kSummary);
  result.status = Status::kScanned;
  return result;
}

}  // namespace pelkaro
