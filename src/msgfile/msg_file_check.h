// The health check of a message file: everything that is wrong with it, one
// finding per problem with the record it concerns, read with the same rules
// as the scan (the HEADER load, the chain walk of chain_walk.h) and without
// a byte written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"
#include "msgfile/header.h"
#include "platform/allocator.h"
#include "platform/file.h"

namespace pelkaro {

// One problem: the record (message file) or slot (users file) it concerns
// and what is wrong there, as a sentence without the file's name.
struct CheckFinding {
  int32_t at = 0;
  std::string text;
};

struct MsgFileCheck {
  // What stopped the check, unsaid, its findings dropped: a read that failed
  // (kCheckMsgRead), no memory for the window of records or the table of
  // numbers (kCheckMsgNoMemory). About the file the caller names
  // (Status::about), since the check has only the handle.
  Failure failure;
  // The HEADER is inconsistent: `findings` say what (a run ends with exit
  // code 1), and nothing else is checked.
  bool header_inconsistent = false;
  std::vector<CheckFinding> findings;
  // Every finding is in `findings` (perhaps none).
  bool checked() const { return !failure.failed() && !header_inconsistent; }
  // When checked: the HEADER values as the scan loads them, and whether
  // its highest_msg_number and user_count fields hold numbers at all.
  HeaderValues header;
  bool highest_readable = false;
  bool user_count_readable = false;
  int32_t records = 0;  // whole records of the file
  int msgs_on_chain = 0;
  int killed_on_chain = 0;
};

// Reads `file` forward, a window of records at a time (memory from
// `alloc`), and checks: the HEADER fields
// hold numbers and agree with each other and with the file's length; the
// chain walks from first_msg_record to next_free_record without a break
// (each break with what a run makes of it: where the scan takes the chain
// up again, or that it ends the messages there); every block count fits;
// no message header that could carry the chain stands among the blocks of
// the message before it (its count may be damaged: the walk reads the
// messages it covers as text);
// the message numbers are there, rise and are unique; highest_msg_number
// is not below any of them; no messages stand behind next_free_record; no
// partial record at the end. Findings come in record order within each
// kind of check, the HEADER's first.
MsgFileCheck check_message_file(File& file, Allocator& alloc);

}  // namespace pelkaro
