#include "msgfile/header.h"

#include "msgfile/decimal_field.h"
#include "msgfile/records.h"

namespace pelkaro {

LoadedHeader load_header_record(File& file) {
  const int64_t position = file.tell();
  Record rec;
  file.seek(0);
  size_t got = file.read(rec.data(), rec.size());
  int64_t length = file.size();
  file.seek(position);
  LoadedHeader loaded{LoadedHeader::Status::kUnreadable, {}};
  if (!file.ok()) return loaded;
  if (whole_records(length) > kMaxRecords) {
    loaded.status = LoadedHeader::Status::kTooLarge;
    return loaded;
  }
  loaded.status = LoadedHeader::Status::kInconsistent;
  if (got < rec.size()) return loaded;

  auto highest = read_decimal_field(rec, kHighestMsgNumberField);
  auto users = read_decimal_field(rec, kUserCountField);
  auto first = read_decimal_field(rec, kFirstMsgRecordField);
  auto next_free = read_decimal_field(rec, kNextFreeRecordField);
  auto nodes = read_decimal_field(rec, kNodeCountField);
  if (!first || !next_free || !nodes || *first != *nodes + 2) return loaded;

  loaded.status = LoadedHeader::Status::kLoaded;
  loaded.values.highest_msg_number = highest.value_or(0);
  loaded.values.user_count = users.value_or(0);
  loaded.values.first_msg_record = *first;
  loaded.values.next_free_record = *next_free;
  loaded.values.last_record = static_cast<int16_t>(whole_records(length));
  return loaded;
}

void report_inconsistent_header(Reporter& report) {
  report.alert("Inconsistent header info, repair with -FIX option");
}

void store_header_record(File& file, const HeaderValues& h) {
  Record rec;
  file.seek(0);
  if (file.read(rec.data(), rec.size()) != rec.size()) {
    // Record 1 was there when the header was loaded; a short read now is a failure.
    file.fail("HEADER record cannot be read back");
    return;
  }
  put_decimal_field(rec, kHighestMsgNumberField, h.highest_msg_number);
  put_decimal_field(rec, kUserCountField, h.user_count);
  put_decimal_field(rec, kNextFreeRecordField, h.next_free_record);
  put_decimal_field(rec, kLastRecordField, h.last_record);
  file.seek(0);
  file.write(rec.data(), rec.size());
}

}  // namespace pelkaro
