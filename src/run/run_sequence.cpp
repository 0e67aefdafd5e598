#include "run/run_sequence.h"

#include <cstring>

#include "msgfile/repair.h"
#include "purge/selection.h"
#include "run/command_line.h"
#include "run/day_number.h"
#include "run/exit_request.h"
#include "run/run.h"
#include "run/sixteen_bit.h"
#include "users/cleanup.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

[[noreturn]] void no_memory(Run& run, const char* table) {
  log_no_memory(run, table);
  end_program(kExitBadArgumentOrMemory);
}

// The slot map, every slot free, and the user buffer, every record a blank
// user record (blanks, security level -32000).
void allocate_user_tables(Run& run) {
  run.user_slot_map = run.platform.alloc.allocate(kSlotMapSize);
  if (!run.user_slot_map) no_memory(run, "users list");
  run.user_buffer = run.platform.alloc.allocate(kUserBufferRecords * kUserRecordSize);
  if (!run.user_buffer) no_memory(run, "users list");
  std::memset(run.user_slot_map.data(), kSlotFree, kSlotMapSize);
  for (int r = 0; r < kUserBufferRecords; ++r) {
    fill_blank_user_record(run.user_buffer.data() + r * kUserRecordSize);
  }
}

void run_phases(Run& run, const std::vector<std::string>& args) {
  parse_command_line(run, args);
  Clock& clock = run.platform.clock;
  run.run_start = clock.now();
  if (run.opts.pack_in_place) run.opts.work_dir_given = false;
  if (run.opts.fix) repair_header_and_nodes(run);

  if (!run.index.allocate(run.platform.alloc)) no_memory(run, "messages list");
  if (run.opts.user_phase_wanted) allocate_user_tables(run);

  run.local_now = clock.local_time(clock.now());
  run.today = day_number(run.local_now.year, run.local_now.mon + 1, run.local_now.mday);

  if (run.opts.msg_phase_wanted || run.opts.renumber) purge_messages(run);
  if (run.opts.user_phase_wanted) {
    clean_users_file(run);
    // A renumbered message file held back for the user pass must not land
    // without the users' remapped pointers: the pass did not complete, so
    // its temporary file goes and both data files stay as they were.
    if (run.pending_msg.active) {
      run.platform.fs.remove(run.pending_msg.temp);
      run.pending_msg.active = false;
      run.data_failure = true;
    }
  }

  int64_t elapsed = clock.now() - run.run_start;
  std::string done = "PELKARO v2.01 done in " +
                     std::to_string(wrap16(static_cast<int32_t>(elapsed & 0xFFFF))) + " sec.\n";
  run.platform.console.write("+ " + done);
  log_line(run, done, false, LogLevel::kRun);
  run.log.close();
}

}  // namespace

int run_program(Platform& platform, const std::vector<std::string>& args) {
  Run run(platform);
  int code = kExitOk;
  platform.console.write(kBanner);
  try {
    if (args.empty()) {
      show_usage(run);
    } else {
      run_phases(run, args);
      if (run.data_failure) code = kExitDataFailure;
    }
  } catch (const ExitRequest& exit) {
    code = exit.code;
  }
  run.log.close();
  platform.console.flush();
  return code;
}

}  // namespace pelkaro
