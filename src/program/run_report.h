// The machine-readable record of a run (-report FILE): one line of JSON per
// run, appended to FILE in one write, formatted from the records the phases
// return (nothing is read back from a file). The format is described in
// doc/pelkaro.1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/reporter.h"
#include "msgfile/repair.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "program/health_check_run.h"
#include "program/options.h"
#include "purge/archive.h"
#include "purge/message_phase.h"
#include "users/user_pass.h"

namespace pelkaro {

// What the message phase left, for the record.
struct MessagesAccount {
  MsgPhaseResult::Outcome outcome = MsgPhaseResult::Outcome::kNotStarted;  // kStaged: held back
  bool file_holds_result = false;  // the message file is the phase's new file
  bool not_durable = false;
  MsgPhaseRecord record;
  std::optional<ArchiveAppend> archived;  // what the run leaves in the archive (-s)
  std::vector<Failure> failures;          // the phase's, as it returned them
};

// What the user pass left, for the record.
struct UsersAccount {
  bool completed = false;         // done and placed
  std::vector<Failure> failures;  // why not, or what was said after
  bool not_durable = false;
  UserPassRecord record;
};

// Everything the record of one run says, gathered as the run goes.
struct RunAccount {
  // From the start of the run.
  std::vector<std::string> arguments;  // as given
  int64_t start_seconds = 0;           // the wall clock
  LocalTime start_local;
  int64_t start_steady_ns = 0;
  // Once the command line is read.
  std::optional<std::string> report_file;  // -report, as given
  bool dry_run = false;
  bool check = false;
  bool undo = false;
  // Absolute host paths of the files, as the run resolved them.
  std::optional<std::string> messages_path, users_path, log_path;
  std::optional<std::string> archive_path;  // the archive the run appended to (-s)
  // What the phases returned; none for a phase that did not run.
  std::optional<RepairResult> repair;
  std::optional<MessagesAccount> messages;
  std::optional<UsersAccount> users;
  std::optional<HealthCheckFindings> findings;  // -check
};

// The start of a run that keeps a record: its arguments and the clock's
// time, wall and steady.
void begin_account(RunAccount& account, const std::vector<std::string>& args, Clock& clock);

// What the command line `o` says of the record: the report file, the kind of
// run and the absolute paths of the files it names.
void note_run_settings(RunAccount& account, const RunOptions& o, FileSystem& fs);

// Appends the record of the run that ended with `exit_code` to its report.
// The failure, unsaid, when the report cannot be written (run_exit_code
// knows what it does to the run's code).
Failure write_run_report(const RunAccount& account, int exit_code, Platform& platform,
                         const Reporter& report);

// `name` (a DOS name as the command line gave it, or a host path) as an
// absolute host path: found as the phases find it, its directory with every
// link resolved, its own last part kept (a data file that is a link keeps
// the link's name).
std::string absolute_path(FileSystem& fs, const std::string& name, bool dos_name);

// "2026-12-25T15:00:41+01:00": `local`, which the clock gave for `seconds`,
// with the offset of the local time from UTC.
std::string iso_8601(const LocalTime& local, int64_t seconds);

// The record as one line of JSON, line feed included. `alerts` are the
// Alert lines of the run, `seconds` its duration in thousandths.
std::string format_run_report(const RunAccount& account, const std::vector<std::string>& alerts,
                              int64_t thousandths, int exit_code);

// Appends `line` to the report `path` (a host path, used as given) in one
// write on a file opened for appending, created when missing (the rules of
// the activity log: a regular file; a link only of the run's user or root).
// The failure, about `path`, when it cannot be opened or written.
Status append_report_line(FileSystem& fs, const std::string& path, const std::string& line);

}  // namespace pelkaro
