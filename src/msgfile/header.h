// The HEADER record (record 1) of the message file and the run's copy of its values.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace pelkaro {

struct Run;

// The run's header values: one set for the whole run, loaded by the scan,
// changed by the rewrite, the repair and the user pass, written back by a store.
struct HeaderValues {
  int16_t highest_msg_number = 1;
  int16_t user_count = 0;
  int16_t first_msg_record = 0;
  int16_t next_free_record = 0;
  int16_t last_record = 0;
};

// Reads record 1 of `file` into run.header and checks that first_msg_record is
// node_count + 2. An inconsistent header (or one whose node_count,
// first_msg_record or next_free_record holds no number, or a file too short to
// hold record 1) is logged as "Inconsistent header info, repair with -FIX
// option" and ends the program with exit code 1. last_record comes from the
// file's length, not from the record. The file position is the same afterwards.
// Returns false, changing nothing, when the file cannot be read; the caller
// reports that.
bool load_header_record(Run& run, File& file);

// Writes highest_msg_number, user_count, next_free_record and last_record into
// record 1 of `file`, keeping every other byte of the record. A failure is
// remembered by the file for the caller to check.
void store_header_record(Run& run, File& file);

}  // namespace pelkaro
