// The state of one run, handed to every phase: the settings, the platform, the
// log, the clock values, the header values and the shared tables. There is no
// other run-wide state.
#pragma once

#include <cstdint>
#include <string>

#include "msgfile/header.h"
#include "msgfile/index.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "run/activity_log.h"
#include "run/options.h"

namespace pelkaro {

// A finished temporary message file whose replacement of the message file is
// held back until the user pass has remapped the users' last-read pointers,
// so that the renumbering and the remap land together.
struct PendingReplacement {
  bool active = false;
  std::string temp;    // host path of the finished, synced temporary message file
  std::string target;  // host path of the message file
  std::string beside;  // host path to copy through when `temp` lies in a work directory, else empty
};

struct Run {
  explicit Run(Platform& p) : platform(p) {}

  Platform& platform;
  RunOptions opts;
  ActivityLog log;

  int64_t run_start = 0;
  LocalTime local_now;  // refreshed by every log_line
  int16_t today = 0;    // day number of the run date

  HeaderValues header;
  MsgIndex index;
  Buffer user_slot_map;  // one byte per slot: 'F' free, 'U' used
  Buffer user_buffer;    // 256 user records

  // Set by the message phase when it renumbered and its rewrite finished
  // without a failure: only then may the user pass move last-read pointers.
  bool remap_ready = false;
  // Set by the message phase instead of replacing the message file when a
  // user pass follows a renumbering rewrite through the temporary file.
  PendingReplacement pending_msg;

  // Set when the message phase stopped short and left the message file as it
  // was: the user pass then leaves the users file as it is too.
  bool msg_phase_failed = false;

  // Set when a data file could not be rewritten or replaced safely and was
  // left as it was: the run goes on and ends with exit code 3.
  bool data_failure = false;
};

}  // namespace pelkaro
