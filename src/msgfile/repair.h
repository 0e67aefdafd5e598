// The -fix repair: a fresh HEADER record and fresh NODE records for a message
// file whose header is damaged, built from the message chain found in the file
// and from the operator's two answers.
#pragma once

#include <optional>
#include <string>

#include "base/failure.h"
#include "base/reporter.h"
#include "msgfile/header.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace pelkaro {

// The HEADER record's values as the repair found them: each none when its
// field holds no number (all none when the record cannot be read whole).
struct FoundHeader {
  std::optional<int16_t> highest_msg_number, user_count, first_msg_record, next_free_record,
      last_record;
};

// What the repair did. Without a failure the HEADER and NODE records are
// written and durable. A failure at kRepairWrite: a write failed and the
// records may be half written. Any other: the repair stopped before any
// write, and the file is as it was.
struct RepairResult {
  // What was written (repaired, or a write failed).
  int node_count = 0;
  int16_t join_security_level = 0;
  HeaderValues header;
  std::string node_status;  // the status line written into every NODE record
  FoundHeader found;        // the HEADER record written over
  Failure failure;          // what stopped the repair, unsaid

  bool repaired() const { return !failure.failed(); }
  bool write_failed() const { return failure.step == FailedStep::kRepairWrite; }
};

// Finds the first message header block and walks the chain from it (killed
// messages count, breaks are passed over silently) for the highest message
// number and the end of the chain; asks on `console` how many copies of the
// host share the file and which security level joins the conference; and
// writes the NODE records and the HEADER record. Every way of stopping before
// the writes leaves the file as it was and returns its failure, unsaid. The messages
// keep their old numbers and any break in front of them: the caller follows
// a repair with a renumbering rewrite that makes the file whole.
RepairResult repair_header_and_nodes(const std::optional<std::string>& msg_file_name,
                                     FileSystem& fs, Console& console, Reporter& report);

}  // namespace pelkaro
