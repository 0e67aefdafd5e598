// The -fix repair: a fresh HEADER record and fresh NODE records for a message
// file whose header is damaged, built from the message chain found in the file
// and from the operator's two answers.
#pragma once

namespace pelkaro {

struct Run;

// Finds the first message header block and walks the chain from it (killed
// messages count, breaks are passed over silently) for the highest message
// number and the end of the chain; asks how many copies of the host share the
// file and which security level joins the conference; writes the NODE records
// and the HEADER record; and sets the run up for a renumbering message phase
// (max_msgs 999, msg_phase_wanted and renumber on, pack_in_place and quiet
// off). Every way of stopping before the writes (no message file named, a file
// that cannot be opened or is too large, no room for a NODE record before the
// first message, input ended) gives an Alert line and leaves the file, the
// header values and the settings as they were. A write that fails gives an
// Alert line and ends the program with exit code 3, before any message phase
// can run on a half-written header.
void repair_header_and_nodes(Run& run);

}  // namespace pelkaro
