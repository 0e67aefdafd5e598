// The compacted message file: HEADER and NODE records as they were, then the
// messages that stay, in file order and without gaps, each with its new number.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "msgfile/header.h"
#include "msgfile/index.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "purge/archive.h"
#include "purge/selection.h"
#include "storage/staged_file.h"

namespace pelkaro {

// What the rewrite is to do, and the names it uses (host paths but `name`).
struct RewritePlan {
  std::string name;       // the message file's DOS name, for the reports and the archive
  std::string temp_name;  // the temporary message file's DOS name, for the reports
  std::string msg_path;   // the message file
  std::string temp_path;  // the temporary message file
  std::string beside;  // NAME.$$M beside the message file when temp_path lies in a work directory
  bool in_place = false;  // write over the message file itself
  bool renumber = false;  // write the new numbers into the header blocks
  bool archive = false;   // append the removed messages to the archive first
  bool quiet = false;
  // Through the temporary file: synced when written. A file that takes more
  // (the user count of a user pass) is synced by the one who writes last.
  bool sync = true;
  SelectionCounts counts;
  HeaderValues header;  // as the scan loaded it
  // The message file as it was read: a rewrite writes over it, or replaces
  // it, only while it is still that file.
  std::optional<FileIdentity> read_as;
};

// Without failures the rewrite is done: in place the message file holds the
// result, else it is finished (durable, unless it waits for more) in
// `staged`. With them the message file is as it was (in place: as far as
// the rewrite got; kMsgOpenInPlace first: not touched at all).
struct RewriteResult {
  // The removed messages appended to the archive (-s), whatever came after:
  // to be cut back off it when the message file ends up as it was.
  std::optional<ArchiveAppend> archived;
  std::unique_ptr<StagedFile> staged;
  HeaderValues stored;  // done: the HEADER values written
  // What went wrong, in order, unsaid (the archive's own failures come
  // before the rewrite's).
  std::vector<Failure> failures;
};

// Writes the message file anew from `input` (the message file, open for
// reading) and `index`, through the temporary file or in place, and logs the
// summary when it is done. Closes `input`. With `archive`, the removed
// messages go only once they are in the archive: an archive that cannot be
// made complete stops the rewrite before anything is written.
RewriteResult rewrite_message_file(File& input, const RewritePlan& plan, const MsgIndex& index,
                                   Platform& platform, Reporter& report);

}  // namespace pelkaro
