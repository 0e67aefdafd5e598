// The message phase: open, scan, choose what goes, renumber, and rewrite.
#pragma once

namespace pelkaro {

struct Run;

// Runs the message phase on run.opts.msg_file_name. Removes, in the MsgIndex,
// the messages older than max_msg_age or dated after today, then the oldest
// ones until max_msgs remain; renumbers the rest when renumbering is on; and
// hands over to the rewrite when anything changes. Reports through the log;
// ends the program only where the HEADER record is inconsistent.
void purge_messages(Run& run);

}  // namespace pelkaro
