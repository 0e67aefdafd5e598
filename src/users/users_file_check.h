// The health check of a users file: every user that a lookup of its name
// would not find again, names that stand twice, last-read pointers beyond
// the message file, last-on dates that do not read, and the file's own
// shape; one finding per problem with its slot, nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgfile/msg_file_check.h"
#include "platform/allocator.h"
#include "platform/file.h"
#include "platform/status.h"

namespace pelkaro {

struct UsersFileCheck {
  // Ok when checked; else the read that failed (kIoError, with the host's
  // reason; the file's name is the caller's), or kNoMemory for its copy.
  Status status;
  std::vector<CheckFinding> findings;  // by slot
  int32_t slot_count = 0;
  int users = 0;           // records that are users (placeholders and empty slots not counted)
  bool too_large = false;  // 32767 or more records: nothing but that was checked
};

// Reads `file` whole (memory from `alloc`) and checks it. Last-read
// pointers are compared with `highest_msg_number` when it is given (the
// message file's HEADER value). A file of 32767 or more records gives one
// finding and nothing more: a user pass refuses it.
UsersFileCheck check_users_file(File& file, Allocator& alloc,
                                std::optional<int16_t> highest_msg_number);

}  // namespace pelkaro
