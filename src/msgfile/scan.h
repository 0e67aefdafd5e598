// The walk along the message chain that fills the MsgIndex and mends breaks.
#pragma once

#include <cstdint>

#include "base/reporter.h"
#include "msgfile/header.h"
#include "msgfile/index.h"
#include "platform/allocator.h"
#include "platform/file.h"

namespace pelkaro {

struct ScanResult {
  enum class Status {
    kScanned,
    kReadFailed,          // the file remembers why; nothing reported yet
    kInconsistentHeader,  // reported
    kNoMemory,            // the index cannot grow; reported
  };
  Status status = Status::kReadFailed;
  int headers_found = 0;  // header blocks on the chain, active and killed together
  int16_t killed_count = 0;
  bool link_repaired = false;  // a break of the chain was mended
  HeaderValues header;         // as loaded
};

// Loads the HEADER record, walks the chain from first_msg_record to
// next_free_record (or to the end of the file, when next_free_record lies
// beyond it), enters every active message into `index` with its age on
// `today`, counts the killed ones, and mends each break by searching forward
// for the next header block, with a Repair line for it. With `quiet` the
// console shows one line for the whole scan.
ScanResult scan_message_file(File& file, int16_t today, bool quiet, Reporter& report,
                             Allocator& alloc, MsgIndex& index);

}  // namespace pelkaro
