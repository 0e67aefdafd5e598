// The walk along the message chain that fills the MsgIndex and mends breaks.
#pragma once

#include "platform/file.h"

namespace pelkaro {

struct Run;

// Loads the HEADER record (an inconsistent one ends the program), walks the
// chain from first_msg_record to next_free_record (or to the end of the file,
// when next_free_record lies beyond it), enters every active message into
// run.index with its age, counts the killed ones, and mends each break by
// searching forward for the next header block. Returns the number of header
// blocks found, active and killed together. A read that fails stops the walk;
// the caller finds that in `file.ok()`.
int scan_message_file(Run& run, File& file);

}  // namespace pelkaro
