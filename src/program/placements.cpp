#include "program/placements.h"

#include "program/failure_table.h"
#include "storage/commit.h"
#include "users/placement_record.h"

namespace pelkaro {
namespace {

using Placement = StagedFile::Placement;

Failure failure(FailedStep step, Status status, std::string detail = {}) {
  return Failure{step, std::move(status), std::move(detail)};
}

// The failure said at once, in its place among the commit's other lines, and
// kept for the exit code.
void fail(UserPassResult& result, Failure f, const RunOptions& o, Reporter& report) {
  report_failure(f, o, report);
  result.failures.push_back(std::move(f));
}

Failure not_durable(const std::string& name, const Placed& p) {
  return failure(FailedStep::kNotDurable, Status::io_error(name, p.status.reason()));
}

// A file alone that was not placed: the target is as it was.
Failure not_placed(const std::string& name, const Placed& p) {
  if (p.placement == Placement::kTargetChanged) {
    return failure(FailedStep::kFileChanged, Status::changed(name));
  }
  return failure(FailedStep::kReplaceFailed, Status::io_error(name, p.status.reason()));
}

bool landed(const Placed& p) {
  return p.placement == Placement::kPlaced || p.placement == Placement::kNotDurable;
}

// The users file alone: the user count went into the message file itself,
// and goes back out when the users file is not placed.
UserPassResult place_users_alone(UserPassResult result, const RunOptions& o, FileSystem& fs,
                                 Reporter& report) {
  const std::string& users_name = *o.user_file_name;
  const Committed c = commit_successors(fs, {result.users_file.get()}, nullptr);
  const Placed& p = c.placed[0];
  if (!landed(p)) {
    const Status put_back = result.put_back ? put_back_header(fs, *result.put_back) : Status();
    result.completed = false;
    fail(result, not_placed(users_name, p), o, report);
    if (!put_back.ok()) {
      fail(result, failure(FailedStep::kHeaderNotPutBack, put_back.about(*o.msg_file_name)), o,
           report);
    }
    return result;
  }
  if (p.placement == Placement::kNotDurable) {
    fail(result, not_durable(users_name, p), o, report);
    result.not_durable = true;
  }
  report.other_names(p.replaced_links, users_name);
  return result;
}

// The message file failed to land first: both stay as they were.
Failure both_as_they_were(const Committed& c, const RunOptions& o, const std::string& record_name) {
  const std::string& msg = *o.msg_file_name;
  const std::string& users = *o.user_file_name;
  if (c.changed_before_record && c.placed[1].placement == Placement::kTargetChanged) {
    return failure(FailedStep::kChangedLeftBoth, Status::changed(users), msg);
  }
  if (c.record_not_written) {
    return failure(FailedStep::kUserPassWrite,
                   Status::io_error(record_name, c.record_status.reason()));
  }
  if (c.placed[0].placement == Placement::kTargetChanged) {
    return failure(FailedStep::kChangedLeftBoth, Status::changed(msg), users);
  }
  return failure(FailedStep::kReplaceFailedLeftBoth,
                 Status::io_error(msg, c.placed[0].status.reason()), users);
}

// The renumbered messages are in place and the users file is not: the new
// one waits beside it under the record, for the next run or the sysop.
Failure users_waiting(const Placed& p, const std::string& users, const std::string& record_name) {
  if (p.placement == Placement::kTargetChanged) {
    return failure(FailedStep::kUsersChangedAfterRenumbering, Status::changed(users), record_name);
  }
  return failure(FailedStep::kUsersReplaceFailedWaiting,
                 Status::io_error(users, p.status.reason()));
}

UserPassResult place_both(UserPassResult result, const RunOptions& o, FileSystem& fs,
                          Reporter& report) {
  const std::string& msg = *o.msg_file_name;
  const std::string& users_name = *o.user_file_name;
  const std::optional<PlacementRecordFiles> files = placement_record_files(fs, msg, users_name);
  const std::string record_name = files ? files->record_name : msg;
  Committed c;
  if (files) {
    const RecordPaths paths{files->record, files->record_temp, files->own};
    c = commit_successors(fs, {result.held_msg.get(), result.users_file.get()}, &paths);
  } else {
    c.record_not_written = true;
  }
  if (c.record_not_written || !landed(c.placed[0])) {
    UserPassResult failed;
    fail(failed, both_as_they_were(c, o, record_name), o, report);
    return failed;
  }
  result.msg_file_placed = true;
  report.other_names(c.placed[0].replaced_links, msg);
  if (c.placed[0].placement == Placement::kNotDurable) {
    fail(result, not_durable(msg, c.placed[0]), o, report);
    result.not_durable = true;
  }
  const Placed& users = c.placed[1];
  if (!landed(users)) {
    result.completed = false;
    fail(result, users_waiting(users, users_name, record_name), o, report);
    return result;
  }
  if (c.record_not_deleted) {
    fail(result,
         failure(FailedStep::kRecordNotDeleted,
                 Status::io_error(record_name, c.record_status.reason())),
         o, report);
    result.not_durable = true;
  }
  if (users.placement == Placement::kNotDurable) {
    fail(result, not_durable(users_name, users), o, report);
    result.not_durable = true;
  }
  report.other_names(users.replaced_links, users_name);
  return result;
}

}  // namespace

MsgPhaseResult place_message_file(MsgPhaseResult result, const std::string& msg_file_name,
                                  FileSystem& fs, Reporter& report) {
  using Outcome = MsgPhaseResult::Outcome;
  // The rows of these failures name their file from the Status alone.
  const RunOptions names_from_the_status;
  if (result.outcome != Outcome::kStaged) return result;
  const Committed c = commit_successors(fs, {result.staged.get()}, nullptr);
  const Placed& p = c.placed[0];
  if (!landed(p)) {
    result.failures.push_back(not_placed(msg_file_name, p));
    report_failure(result.failures.back(), names_from_the_status, report);
    result.outcome = Outcome::kStoppedShort;
    result.renumbered = false;
    result.staged.reset();
    return result;
  }
  if (p.placement == Placement::kNotDurable) {
    result.failures.push_back(not_durable(msg_file_name, p));
    report_failure(result.failures.back(), names_from_the_status, report);
  }
  report.other_names(p.replaced_links, msg_file_name);
  // A placed file stays with the result: its lock keeps the new message file
  // the run's own while a user pass goes on.
  result.outcome = Outcome::kRewritten;
  return result;
}

UserPassResult place_user_pass(UserPassResult result, const RunOptions& options, FileSystem& fs,
                               Reporter& report) {
  if (!result.completed || !result.users_file) return result;
  if (result.held_msg) return place_both(std::move(result), options, fs, report);
  return place_users_alone(std::move(result), options, fs, report);
}

}  // namespace pelkaro
