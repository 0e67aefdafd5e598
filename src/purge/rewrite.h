// The compacted message file: HEADER and NODE records as they were, then the
// messages that stay, in file order and without gaps, each with its new number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace pelkaro {

struct Run;

// Where the rewrite goes and which names it uses, all host paths.
struct RewriteTarget {
  std::string msg_path;   // the message file
  std::string temp_path;  // the temporary message file
  std::string beside;  // NAME.$$M beside the message file when temp_path lies in a work directory
};

// Writes the message file anew from `input` (the message file, open for
// reading), through the temporary file or, with -pip and an unbroken chain,
// in place. Closes `input`. Through the temporary file, the result replaces
// the message file atomically, or is held back in run.pending_msg when a user
// pass is to follow a renumbering. Any failure leaves the message file as it
// was (in place: as far as it got), is logged, and makes the run end with exit
// code 3.
void rewrite_message_file(Run& run, File& input, const RewriteTarget& target, int16_t deleted_count,
                          int16_t active_count, bool link_repaired);

}  // namespace pelkaro
