/*
 * Fetches the chain walk's records by number, from a file or from bytes in memory, and decodes a
 * message's number only on request.
 */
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
  // A short count is marked as a failure of the file, which the return below then reports.
  if (file_.read(rec.data(), rec.size()) != rec.size()) {
    file_.fail("record " + std::to_string(n) + " cannot be read whole");
  }
  return file_.ok();
}

bool MemoryRecords::read(int32_t n, Record& rec) {
  // Keeps the unchecked copy below inside the buffer.
  if (n < 1 || n > last_record()) return false;
  std::memcpy(rec.data(), data_ + size_t(record_offset(n)), rec.size());
  return true;
}

int32_t MemoryRecords::last_record() const {
  return static_cast<int32_t>(whole_records(static_cast<int64_t>(size_)));
}

}  // namespace pelkaro
