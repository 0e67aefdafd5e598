// The scan of the message file: the chain walk (chain_walk.h) fills the
// MsgIndex, and each break it mends is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "msgfile/header.h"
#include "msgfile/index.h"
#include "platform/allocator.h"
#include "platform/file.h"

namespace pelkaro {

// A break of the chain that the scan mended: the walk went on at the next
// header block (the number of its message), or found none before the end of
// the message area.
struct ChainMend {
  enum Kind { kLinkFixed, kCorruptionFixed };
  Kind kind;
  int16_t next_number;  // kLinkFixed
};

// "Fixed broken link at msg 00042." or "Fixed msg file corruption.".
std::string chain_mend_text(const ChainMend& mend);

struct ScanResult {
  // What stopped the scan, unsaid: a read that failed (kMsgRead, the read's
  // reason), an inconsistent HEADER (what is inconsistent), an index that
  // cannot grow (kMsgNoMemory).
  Failure failure;
  int headers_found = 0;  // header blocks on the chain, active and killed together
  int16_t killed_count = 0;
  bool link_repaired = false;    // a break of the chain was mended
  std::vector<ChainMend> mends;  // in chain order
  HeaderValues header;           // as loaded
  // The chain goes on behind next_free_record: the messages on it from
  // there on, active and killed together, and the record of the first of them.
  int msgs_behind_end = 0;
  int32_t behind_end_from = 0;

  // The whole chain is in the index: no failure, nothing behind the end.
  bool scanned() const { return !failure.failed() && msgs_behind_end == 0; }
};

// Loads the HEADER record, walks the chain from first_msg_record to
// next_free_record (or to the end of the file, when next_free_record lies
// beyond it), enters every message into `index` with its age on `today`
// (the killed ones with the fate kKilled), counts the killed ones, and mends each break by
// searching forward for the next header block, with a Repair line for it. When the walk ends at
// next_free_record and a header block that carries the chain stands there,
// the HEADER record fell behind the messages (a board that stopped between
// writing a message and updating the HEADER): the chain is followed on to the
// file's last record to count them (msgs_behind_end), and the scan ends
// without its summary, since a rewrite from this index would drop them.
// Free space at next_free_record is no such message. With `quiet` the
// console shows one line for the whole scan. `name` is the file's name in
// its failures.
ScanResult scan_message_file(File& file, const std::string& name, int16_t today, bool quiet,
                             Reporter& report, Allocator& alloc, MsgIndex& index);

}  // namespace pelkaro
