/*
 * Loads the HEADER record into HeaderValues, decides whether a run can use it, and writes changed
 * values back. Loading settles the status in a fixed order: a failed read, too many records,
 * inconsistent fields, and only then the values. The sentences from header_inconsistencies travel
 * in LoadedHeader until inconsistent_header_failure joins them into one detail. Storing overlays
 * four fields on the record as it stands in the file.
 */
#include "msgfile/header.h"

#include "base/failure.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"

namespace pelkaro {

std::vector<std::string> header_inconsistencies(const Record& rec, bool whole) {
  if (!whole) return {"the file is too short to hold the HEADER record"};
  std::vector<std::string> why;
  const auto nodes = read_decimal_field(rec, kNodeCountField);
  const auto first = read_decimal_field(rec, kFirstMsgRecordField);
  const auto next_free = read_decimal_field(rec, kNextFreeRecordField);
  if (!nodes) why.push_back("HEADER field node_count holds no number");
  if (!first) why.push_back("HEADER field first_msg_record holds no number");
  if (!next_free) why.push_back("HEADER field next_free_record holds no number");
  // The sum is an int and does not wrap: a node_count of 32766 asks for 32768, which no 16-bit
  // first_msg_record can match.
  if (nodes && first && *first != *nodes + 2) {
    why.push_back(
        format_report("HEADER field first_msg_record %d is not node_count %d + 2", *first, *nodes));
  }
  return why;
}

LoadedHeader load_header_record(File& file) {
  const int64_t position = file.tell();
  Record rec;
  file.seek(0);
  size_t got = file.read(rec.data(), rec.size());
  int64_t length = file.size();
  // Put back before any result is judged, so that the early returns below leave the caller's
  // position restored too.
  file.seek(position);
  LoadedHeader loaded{LoadedHeader::Status::kUnreadable, {}, {}};
  if (!file.ok()) return loaded;
  if (whole_records(length) > kMaxRecords) {
    loaded.status = LoadedHeader::Status::kTooLarge;
    return loaded;
  }
  loaded.inconsistencies = header_inconsistencies(rec, got == rec.size());
  if (!loaded.inconsistencies.empty()) {
    loaded.status = LoadedHeader::Status::kInconsistent;
    return loaded;
  }

  auto highest = read_decimal_field(rec, kHighestMsgNumberField);
  auto users = read_decimal_field(rec, kUserCountField);
  auto first = read_decimal_field(rec, kFirstMsgRecordField);
  auto next_free = read_decimal_field(rec, kNextFreeRecordField);

  loaded.status = LoadedHeader::Status::kLoaded;
  // The consistency check does not cover these two fields, so one without a number loads as 0.
  loaded.values.highest_msg_number = highest.value_or(0);
  loaded.values.user_count = users.value_or(0);
  // An empty list of inconsistencies means that both of these fields hold numbers.
  loaded.values.first_msg_record = *first;
  loaded.values.next_free_record = *next_free;
  loaded.values.last_record = static_cast<int16_t>(whole_records(length));
  return loaded;
}

namespace {

// What is inconsistent, one sentence after the other.
std::string joined_inconsistencies(const LoadedHeader& loaded) {
  std::string why;
  for (const std::string& one : loaded.inconsistencies) why += (why.empty() ? "" : "; ") + one;
  return why;
}

}  // namespace

Failure inconsistent_header_failure(const std::string& name, const LoadedHeader& loaded) {
  return Failure{FailedStep::kMsgInconsistentHeader,
                 Status::damaged(name, "inconsistent HEADER record"),
                 joined_inconsistencies(loaded)};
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
  // The read moved the position past record 1; without this seek the write would land on record 2.
  file.seek(0);
  file.write(rec.data(), rec.size());
}

}  // namespace pelkaro
