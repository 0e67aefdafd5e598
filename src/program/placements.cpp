#include "program/placements.h"

#include "storage/commit.h"
#include "users/placement_record.h"

namespace pelkaro {
namespace {

using Placement = StagedFile::Placement;

void say_not_durable(Reporter& report, const std::string& name, const std::string& reason) {
  report.alert_with_reason(
      report.typed_name(name) + " replaced, but perhaps not yet safely on disk", reason);
}

// A file alone that was not placed: the target is as it was.
void say_not_placed(Reporter& report, const std::string& name, const Placed& p) {
  if (p.placement == Placement::kTargetChanged) {
    report.alert(name + " changed during the run: left as it was; run again.");
    return;
  }
  report.file_error("Error replacing", name, p.status.reason());
  report.alert(name + " left as it was.");
}

bool landed(const Placed& p) {
  return p.placement == Placement::kPlaced || p.placement == Placement::kNotDurable;
}

// The users file alone: the user count went into the message file itself,
// and goes back out when the users file is not placed.
UserPassResult place_users_alone(UserPassResult result, const std::string& users_name,
                                 const std::string& msg_name, FileSystem& fs, Reporter& report) {
  const Committed c = commit_successors(fs, {result.users_file.get()}, nullptr);
  const Placed& p = c.placed[0];
  if (!landed(p)) {
    std::string error;
    const bool put_back = !result.put_back || put_back_header(fs, *result.put_back, &error);
    say_not_placed(report, users_name, p);
    if (!put_back) {
      report.alert_with_reason(report.typed_name(msg_name) +
                                   " keeps the new user count in its HEADER record: the old "
                                   "one cannot be put back",
                               error);
    }
    result.outcome = UserPassResult::Outcome::kFailed;
    return result;
  }
  if (p.placement == Placement::kNotDurable) {
    say_not_durable(report, users_name, p.status.reason());
    result.not_durable = true;
  }
  report.other_names(p.replaced_links, users_name);
  return result;
}

// The message file failed to land first: both stay as they were.
UserPassResult both_as_they_were(const Committed& c, const UserPassSettings& s,
                                 const std::string& record_name, Reporter& report) {
  const std::string& msg = s.msg_file_name;
  if (c.changed_before_record && c.placed[1].placement == Placement::kTargetChanged) {
    report.alert(s.user_file_name + " changed during the run: left as it was; run again.");
    report.alert(msg + " left as it was.");
  } else if (c.record_not_written) {
    report.alert("Error writing " + report.typed_name(record_name) + ": " +
                 c.record_status.reason() + ".");
  } else if (c.placed[0].placement == Placement::kTargetChanged) {
    report.alert(msg + " changed during the run: left as it was; run again.");
    report.alert(s.user_file_name + " left as it was.");
  } else {
    report.file_error("Error replacing", msg, c.placed[0].status.reason());
    report.alert(msg + " and " + s.user_file_name + " left as they were.");
  }
  return UserPassResult{UserPassResult::Outcome::kFailed};
}

// The renumbered messages are in place and the users file is not: the new
// one waits beside it under the record, for the next run or the sysop.
void say_users_waiting(const Placed& p, const UserPassSettings& s, const std::string& record_name,
                       Reporter& report) {
  const std::string& users = s.user_file_name;
  if (p.placement == Placement::kTargetChanged) {
    report.alert(users + " changed during the run after " + s.msg_file_name +
                 " was renumbered: the new one waits beside it (" + record_name +
                 "); the sysop must decide.");
    return;
  }
  report.file_error("Error replacing", users, p.status.reason());
  report.alert(users + " left as it was for now: the next run with -m " + s.msg_file_name + " -u " +
               users + " puts the new one in place.");
}

UserPassResult place_both(UserPassResult result, const UserPassSettings& s, FileSystem& fs,
                          Reporter& report) {
  const std::optional<PlacementRecordFiles> files =
      placement_record_files(fs, s.msg_file_name, s.user_file_name);
  const std::string record_name = files ? files->record_name : s.msg_file_name;
  Committed c;
  if (files) {
    const RecordPaths paths{files->record, files->record_temp, files->own};
    c = commit_successors(fs, {result.held_msg.get(), result.users_file.get()}, &paths);
  } else {
    c.record_not_written = true;
  }
  if (c.record_not_written || !landed(c.placed[0]))
    return both_as_they_were(c, s, record_name, report);
  result.msg_file_placed = true;
  report.other_names(c.placed[0].replaced_links, s.msg_file_name);
  if (c.placed[0].placement == Placement::kNotDurable) {
    say_not_durable(report, s.msg_file_name, c.placed[0].status.reason());
    result.not_durable = true;
  }
  const Placed& users = c.placed[1];
  if (!landed(users)) {
    say_users_waiting(users, s, record_name, report);
    result.outcome = UserPassResult::Outcome::kFailed;
    return result;
  }
  if (c.record_not_deleted) {
    report.file_error("Error deleting", record_name, c.record_status.reason());
    result.not_durable = true;
  }
  if (users.placement == Placement::kNotDurable) {
    say_not_durable(report, s.user_file_name, users.status.reason());
    result.not_durable = true;
  }
  report.other_names(users.replaced_links, s.user_file_name);
  return result;
}

}  // namespace

MsgPhaseResult place_message_file(MsgPhaseResult result, const std::string& msg_file_name,
                                  FileSystem& fs, Reporter& report) {
  using Outcome = MsgPhaseResult::Outcome;
  if (result.outcome != Outcome::kStaged) return result;
  const Committed c = commit_successors(fs, {result.staged.get()}, nullptr);
  const Placed& p = c.placed[0];
  if (!landed(p)) {
    say_not_placed(report, msg_file_name, p);
    result.outcome = Outcome::kStoppedShort;
    result.renumbered = false;
    result.staged.reset();
    return result;
  }
  if (p.placement == Placement::kNotDurable) {
    say_not_durable(report, msg_file_name, p.status.reason());
    result.not_durable = true;
  }
  report.other_names(p.replaced_links, msg_file_name);
  // A placed file stays with the result: its lock keeps the new message file
  // the run's own while a user pass goes on.
  result.outcome = Outcome::kRewritten;
  return result;
}

UserPassResult place_user_pass(UserPassResult result, const UserPassSettings& settings,
                               FileSystem& fs, Reporter& report) {
  if (result.outcome != UserPassResult::Outcome::kCompleted || !result.users_file) return result;
  if (result.held_msg) return place_both(std::move(result), settings, fs, report);
  return place_users_alone(std::move(result), settings.user_file_name, settings.msg_file_name, fs,
                           report);
}

}  // namespace pelkaro
