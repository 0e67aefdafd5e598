// The HEADER record (record 1) of the message file and the values a run takes from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/reporter.h"
#include "msgfile/records.h"
#include "platform/file.h"

namespace pelkaro {

struct Failure;

// The header values of one message file: loaded by the scan, changed by the
// rewrite and the user pass, written back by a store.
struct HeaderValues {
  int16_t highest_msg_number = 1;
  int16_t user_count = 0;
  int16_t first_msg_record = 0;
  int16_t next_free_record = 0;
  int16_t last_record = 0;
};

struct LoadedHeader {
  enum class Status {
    kLoaded,
    kUnreadable,    // a read failed; the file remembers why
    kTooLarge,      // more than 32767 records: record numbers would wrap
    kInconsistent,  // see load_header_record
  };
  Status status;
  HeaderValues values;  // meaningful when kLoaded
  // With kInconsistent: what is wrong, as header_inconsistencies() says it.
  std::vector<std::string> inconsistencies;
};

// What makes `rec` an inconsistent HEADER record, one sentence for each
// fault, in the words of the health check ("HEADER field node_count holds
// no number"); none when it is consistent. `whole` is false when the file
// is too short to hold the record.
std::vector<std::string> header_inconsistencies(const Record& rec, bool whole);

// Reads record 1 of `file` and checks that first_msg_record is node_count + 2.
// The header is inconsistent when it does not hold, when node_count,
// first_msg_record or next_free_record holds no number, or when the file is
// too short to hold record 1. last_record comes from the file's length, not
// from the record. The file position is the same afterwards.
LoadedHeader load_header_record(File& file);

// The failure of an inconsistent HEADER record of the message file `name`
// (as the phases carry it), what is wrong in its detail: the program's table
// words it, and the run ends with exit code 1.
Failure inconsistent_header_failure(const std::string& name, const LoadedHeader& loaded);

// Writes highest_msg_number, user_count, next_free_record and last_record into
// record 1 of `file`, keeping every other byte of the record. A failure is
// remembered by the file for the caller to check.
void store_header_record(File& file, const HeaderValues& values);

}  // namespace pelkaro
