// The user pass: drops idle users, keeps exempt and locked-out ones, moves the
// kept users' last-read pointers to the new message numbers, rebuilds the
// users file with every user at the slot its name hashes to, stores the user
// count in the message file's HEADER record and replaces the users file.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "msgfile/header.h"
#include "msgfile/index.h"
#include "msgfile/records.h"
#include "platform/platform.h"
#include "storage/staged_file.h"
#include "users/user_record.h"
#include "users/user_tables.h"

namespace pelkaro {

struct UserPassSettings {
  std::string user_file_name;  // DOS names, as the reports show them
  std::string msg_file_name;
  std::optional<std::string> work_dir;  // the work directory in force, if any
  int16_t max_idle_days = 32000;
  int16_t exempt_level = 32000;
  bool quiet = false;
  int16_t today = 0;
};

// One user the pass looked at, and what became of them. A user may be
// exempt and locked out at once; either keeps them.
struct UserDecision {
  std::array<uint8_t, kUserNameLength> name{};       // as stored
  std::array<uint8_t, kLastOnDateLength> last_on{};  // as stored, "mm-dd-yy"
  bool deleted = false;                              // idle for longer than the -ku days
  bool exempt = false;                               // security level at the -xu level or above
  bool locked_out = false;                           // security level 0 or below
};

// What the user pass decided, as data for the reports.
struct UserPassRecord {
  // In the order of the users file; a deque grows by blocks, never holding
  // twice the users while it grows.
  std::deque<UserDecision> users;
  int16_t deleted = 0, kept = 0, exempt = 0, locked_out = 0;
  int pointers_moved = 0;  // kept users' last-read pointers the remap changed
  // The message file's HEADER values as the pass loaded them, and as it
  // stored them with the user count (once stored).
  std::optional<HeaderValues> header_read;
  std::optional<HeaderValues> header_stored;
};

// The message file's record 1 as it was before the pass stored the user
// count in it, to be put back when the users file is not placed.
struct HeaderPutBack {
  std::string path;  // host path of the message file
  Record old_record;
};

struct UserPassResult {
  // A pass that ends with `failure`.
  static UserPassResult failed(Failure failure);

  // Written: `users_file` (and `held_msg`) wait for the commit; once
  // committed, placed (whatever `failures` says of its durability).
  bool completed = false;
  // What went wrong, in the order it did; the program words each. A pass
  // that did not complete left both files as they were (once a held-back
  // message file is placed, the message file is the new one).
  std::vector<Failure> failures;
  // Completed, but a replaced file is perhaps not yet safely on disk, or the
  // record of the two placements could not be deleted.
  bool not_durable = false;
  // The held-back message file took the message file's place.
  bool msg_file_placed = false;
  UserPassRecord record;
  // Completed: the new users file, finished and synced; the held-back
  // message file, with the user count in its HEADER, finished and synced,
  // to be placed first; or, without it, the message file's HEADER as it was.
  std::unique_ptr<StagedFile> users_file;
  std::unique_ptr<StagedFile> held_msg;
  std::optional<HeaderPutBack> put_back;

  bool not_run() const;
  bool inconsistent_header() const;
};

// A pass that did not complete with these failures did not start on the
// files: a name not given or too long, a file that cannot be opened (or it
// has not run at all).
bool pass_not_run(const std::vector<Failure>& failures);
// It stopped at the message file's HEADER record: exit code 1.
bool pass_stopped_at_header(const std::vector<Failure>& failures);

// Writes record 1 back as it was before the pass; the failure, about the
// message file's host path, when it cannot be opened, written or synced.
Status put_back_header(FileSystem& fs, const HeaderPutBack& put_back);

// The pass cannot run: a failure for each name that is missing.
UserPassResult missing_names(bool user_file_named, bool msg_file_named);

// The message phase failed and left the message file as it was: the users
// file must not move on without it, so both stay as they are.
UserPassResult hold_back_users_file(const std::string& user_file_name);

// Runs the pass up to the commit. With `remap`, the index of a renumbering
// message phase, the kept users' last-read pointers move to the new numbers.
// With `held_msg`, the renumbered message file that takes the user count and
// is returned with the users file, so that the renumbering and the remap
// land together. Every way out but a completed one leaves the users file and the
// message file's HEADER record byte for byte as they were and deletes every
// temporary file of the pass, `held_msg` included, and returns the failure
// unsaid: the pass gives only its decision lines.
UserPassResult clean_users_file(const UserPassSettings& settings, const MsgIndex* remap,
                                std::unique_ptr<StagedFile> held_msg, UserTables& tables,
                                Platform& platform, Reporter& report);

}  // namespace pelkaro
