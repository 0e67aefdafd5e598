#include "msgfile/header.h"

#include "msgfile/decimal_field.h"
#include "msgfile/records.h"
#include "run/exit_request.h"
#include "run/run.h"

namespace pelkaro {
namespace {

[[noreturn]] void inconsistent(Run& run) {
  log_line(run, "Inconsistent header info, repair with -FIX option", true, LogLevel::kAlert);
  end_program(kExitInconsistentHeader);
}

}  // namespace

bool load_header_record(Run& run, File& file) {
  const int64_t position = file.tell();
  Record rec;
  file.seek(0);
  size_t got = file.read(rec.data(), rec.size());
  int64_t length = file.size();
  file.seek(position);
  if (!file.ok()) return false;
  if (got < rec.size()) inconsistent(run);

  auto highest = read_decimal_field(rec, kHighestMsgNumberField);
  auto users = read_decimal_field(rec, kUserCountField);
  auto first = read_decimal_field(rec, kFirstMsgRecordField);
  auto next_free = read_decimal_field(rec, kNextFreeRecordField);
  auto nodes = read_decimal_field(rec, kNodeCountField);
  if (!first || !next_free || !nodes || *first != *nodes + 2) inconsistent(run);

  run.header.highest_msg_number = highest.value_or(0);
  run.header.user_count = users.value_or(0);
  run.header.first_msg_record = *first;
  run.header.next_free_record = *next_free;
  run.header.last_record = static_cast<int16_t>(whole_records(length));
  return true;
}

void store_header_record(Run& run, File& file) {
  Record rec;
  file.seek(0);
  if (file.read(rec.data(), rec.size()) != rec.size()) {
    // Record 1 was there when the header was loaded; a short read now is a failure.
    file.fail("HEADER record cannot be read back");
    return;
  }
  const HeaderValues& h = run.header;
  put_decimal_field(h.highest_msg_number, rec.data() + kHighestMsgNumberField.offset,
                    kHighestMsgNumberField.length);
  put_decimal_field(h.user_count, rec.data() + kUserCountField.offset, kUserCountField.length);
  put_decimal_field(h.next_free_record, rec.data() + kNextFreeRecordField.offset,
                    kNextFreeRecordField.length);
  put_decimal_field(h.last_record, rec.data() + kLastRecordField.offset, kLastRecordField.length);
  file.seek(0);
  file.write(rec.data(), rec.size());
}

}  // namespace pelkaro
