#include "msgfile/scan.h"

#include <algorithm>
#include <cstdio>

#include "msgfile/decimal_field.h"
#include "msgfile/header.h"
#include "msgfile/records.h"
#include "run/day_number.h"
#include "run/exit_request.h"
#include "run/run.h"
#include "run/sixteen_bit.h"

namespace pelkaro {
namespace {

bool read_record(File& file, int32_t n, Record* rec) {
  file.seek(record_offset(n));
  return file.read(rec->data(), rec->size()) == rec->size() && file.ok();
}

}  // namespace

int scan_message_file(Run& run, File& file) {
  MsgIndex& index = run.index;
  index.clear();
  index.killed_count = 0;
  index.link_repaired = false;
  int found = 0;
  if (run.opts.quiet) run.platform.console.write("\r  Scanning msg file");

  if (!load_header_record(run, file)) return 0;
  const int32_t last_record = run.header.last_record;
  // The message area ends at next_free_record, or behind the file's last
  // record when the header points further: no record beyond the file is read.
  const int32_t end = std::min<int32_t>(run.header.next_free_record, last_record + 1);

  Record rec;
  int32_t r = run.header.first_msg_record;
  while (r < end) {
    if (!read_record(file, r, &rec)) return found;
    const int32_t at = r++;
    if (auto blocks = chain_block_count(rec, at, last_record)) {
      ++found;
      if (is_active(rec)) {
        // A date that does not read as a date gives no age: such a message
        // counts as posted today.
        auto posted = date_field_day_number(rec.data() + kMsgDateAt);
        MsgIndexEntry entry;
        entry.number = read_decimal_field(rec, kMsgNumberField).value_or(0);
        entry.new_number = entry.number;
        entry.blocks = *blocks;
        entry.age_days = posted ? day_difference(run.today, *posted) : 0;
        entry.file_offset = record_offset(at);
        if (!index.append(run.platform.alloc, entry)) {
          log_no_memory(run, "messages list");
          end_program(kExitBadArgumentOrMemory);
        }
      } else {
        index.killed_count = add16(index.killed_count, 1);
      }
      r = at + *blocks;
      continue;
    }

    // The chain is broken at `at`: search forward for the next header block.
    index.link_repaired = true;
    bool header_found = false;
    for (; r <= last_record; ++r) {
      if (!read_record(file, r, &rec)) return found;
      if (chain_block_count(rec, r, last_record)) {
        header_found = true;
        break;
      }
    }
    if (header_found) {
      log_line(run,
               format_report("Fixed broken link at msg %05d.",
                             read_decimal_field(rec, kMsgNumberField).value_or(0)),
               true, LogLevel::kRepair);
    }
    if (r >= end) log_line(run, "Fixed msg file corruption.", true, LogLevel::kAlert);
  }

  run.platform.console.write("\r\x1b[K");
  log_line(run, format_report("Found %05d active msgs.", static_cast<int>(index.count())), true,
           LogLevel::kSummary);
  return found;
}

}  // namespace pelkaro
