// The user pass: drops idle users, keeps exempt and locked-out ones, moves the
// kept users' last-read pointers to the new message numbers, rebuilds the
// users file with every user at the slot its name hashes to, stores the user
// count in the message file's HEADER record and replaces the users file.
#pragma once

namespace pelkaro {

struct Run;

// Runs the pass on run.opts.user_file_name. Every way out before the
// replacement leaves the users file and the message file's HEADER record byte
// for byte as they were. When run.pending_msg is active, the held-back
// temporary message file takes the HEADER update and replaces the message
// file just before the users file is replaced; if the pass stops earlier,
// pending_msg stays active for the caller to drop.
void clean_users_file(Run& run);

}  // namespace pelkaro
