#include "program/run_sequence.h"

#include "base/day_number.h"
#include "base/exit_codes.h"
#include "base/file_names.h"
#include "base/reporter.h"
#include "base/sixteen_bit.h"
#include "base/version.h"
#include "msgfile/repair.h"
#include "platform/host_path.h"
#include "program/age_histogram.h"
#include "program/command_line.h"
#include "program/dry_run_report.h"
#include "program/earlier_placements.h"
#include "program/generation_run.h"
#include "program/health_check_run.h"
#include "program/placements.h"
#include "program/run_report.h"
#include "program/usage.h"
#include "purge/message_phase.h"
#include "storage/data_file_lock.h"
#include "storage/dry_run_file_system.h"
#include "users/user_pass.h"

namespace pelkaro {
namespace {

using MsgOutcome = MsgPhaseResult::Outcome;
using UserOutcome = UserPassResult::Outcome;

// A message file holds fewer messages than records: no count removes any.
constexpr int16_t kHighestMaxMsgs = 32767;

std::optional<std::string> work_dir_in_force(const RunOptions& o) {
  return o.work_dir_given ? std::optional<std::string>(o.work_dir) : std::nullopt;
}

MsgPhaseSettings message_settings(const RunOptions& o, int16_t today, const LocalTime& now) {
  const ClockDate date{now.year + 1900, now.mon + 1, now.mday};
  return {o.msg_file_name,  work_dir_in_force(o), o.max_msg_age, o.max_msgs, o.renumber,
          o.save_old,       o.pack_in_place,      o.quiet,       today,      date,
          o.max_msgs_given, o.user_phase_wanted};
}

// A repair leaves the messages with their old numbers and any break in front
// of them: a renumbering rewrite through a temporary file, with full
// progress, makes the file whole. It removes messages by count only when
// -mm asked for it: the operator asked for a repair, not a purge.
void follow_repair_with_renumbering(RunOptions& o) {
  if (!o.max_msgs_given) o.max_msgs = kHighestMaxMsgs;
  o.msg_phase_wanted = true;
  o.renumber = true;
  o.pack_in_place = false;
  o.quiet = false;
}

// A completed pass whose files -bak could not keep: nothing placed, the
// message file's HEADER put back.
UserPassResult drop_user_pass(UserPassResult users, const RunOptions& o, FileSystem& fs,
                              Reporter& report) {
  std::string error;
  if (users.put_back && !put_back_header(fs, *users.put_back, &error)) {
    report.file_error("Error writing", *o.msg_file_name, error);
  }
  report.alert(*o.msg_file_name + " and " + *o.user_file_name + " left as they were.");
  return UserPassResult{UserOutcome::kFailed};
}

// The user pass runs only when both files are named, and never after a
// message phase that stopped short: the users must not move on without the
// message file. A renumbering gives it the index to remap through, and a
// renumbered file held back for it to place.
UserPassResult user_pass(const RunOptions& o, int16_t today, const LocalTime& now,
                         MsgPhaseResult msg, const MsgIndex& index, UserTables& tables,
                         GenerationKeeper& keeper, Platform& platform, Reporter& report) {
  if (!o.user_file_name || !o.msg_file_name) {
    return report_missing_names(o.user_file_name.has_value(), o.msg_file_name.has_value(), report);
  }
  if (msg.outcome == MsgOutcome::kStoppedShort) {
    return hold_back_users_file(*o.user_file_name, report);
  }
  if (!clock_year_plausible(now.year + 1900)) {  // no message phase ran to refuse
    report.alert(wrong_clock_text({now.year + 1900, now.mon + 1, now.mday}) + "; " +
                 *o.user_file_name + " left as it was (set the clock, then run again).");
    return UserPassResult{UserOutcome::kFailed};
  }
  UserPassSettings settings{*o.user_file_name,
                            *o.msg_file_name,
                            work_dir_in_force(o),
                            o.max_idle_days,
                            o.exempt_level,
                            o.quiet,
                            today};
  std::unique_ptr<StagedFile> held =
      msg.outcome == MsgOutcome::kStaged ? std::move(msg.staged) : nullptr;
  // Without a held-back message file the pass writes the user count into
  // the message file itself: -bak keeps a copy of it first.
  if (!held && !keeper.keep_copy(*o.msg_file_name))
    return hold_back_users_file(*o.user_file_name, report);
  UserPassResult users = clean_users_file(settings, msg.renumbered ? &index : nullptr,
                                          std::move(held), tables, platform, report);
  if (users.outcome == UserOutcome::kCompleted && users.users_file) {
    std::vector<StagedFile*> successors = {users.users_file.get()};
    if (users.held_msg) successors.insert(successors.begin(), users.held_msg.get());
    if (!keeper.keep(successors, msg.archived))
      return drop_user_pass(std::move(users), o, platform.fs, report);
  }
  return place_user_pass(std::move(users), settings, platform.fs, report);
}

// The data files of the run, locked before any phase reads them, so that a
// second run of the same conference (an overlapping cron job) waits for
// this one or refuses. A file that cannot be opened is left to the phase
// that needs it, which reports it. The users file is locked whenever -u
// names it: without -ku a run may still finish an earlier run's placement
// of it. False, with the Alert given, when a file is in use by another run
// for longer than the wait, when its lock cannot be taken at all (a file
// system without locks: no run goes on without its locks), or when a
// directory on the way to its name cannot be listed.
bool lock_data_files(const RunOptions& o, Platform& platform, Reporter& report,
                     DataFileLock& msg_lock, DataFileLock& users_lock) {
  std::vector<std::pair<std::string, DataFileLock*>> wanted;
  if (o.msg_file_name) wanted.push_back({*o.msg_file_name, &msg_lock});
  if (o.user_file_name) wanted.push_back({*o.user_file_name, &users_lock});
  for (auto& [name, lock] : wanted) {
    std::string error;
    UnlistedDirectory unlisted;
    const std::optional<std::string> path = look_up_existing(platform.fs, name, &unlisted);
    if (!path) {
      const std::string& dir = unlisted.directory;
      report.alert_with_reason(
          "Error listing " + (dir == "." ? "the current directory" : dir) + " to find " + name,
          unlisted.reason);
      return false;
    }
    switch (lock->acquire(platform.fs, platform.clock, *path, &error)) {
      case DataFileLock::Status::kInUse:
        report.alert(name + " is in use by another run: left as it was.");
        return false;
      case DataFileLock::Status::kFailed:
        report.alert(name + " cannot be locked (" + error + "): left as it was.");
        return false;
      case DataFileLock::Status::kLocked:
      case DataFileLock::Status::kNotOpened:
        break;
    }
  }
  return true;
}

// -m and -u naming one file: a user pass would rebuild the message file as
// a users file. True, with the Alert given, when they do.
bool same_data_file(const RunOptions& o, FileSystem& fs, Reporter& report) {
  if (!o.msg_file_name || !o.user_file_name) return false;
  const auto msg = fs.identity(resolve_existing(fs, *o.msg_file_name));
  const auto users = fs.identity(resolve_existing(fs, *o.user_file_name));
  if (!msg || !users || !msg->same_file(*users)) return false;
  report.alert(*o.msg_file_name + " and " + *o.user_file_name +
               " are the same file: one message file and one users file are needed.");
  return true;
}

void say_when_nothing_to_do(const RunOptions& o, Reporter& report) {
  if (o.fix || o.msg_phase_wanted || o.renumber || o.user_phase_wanted || o.undo) return;
  report.alert(
      "Nothing to do: -km, -mm or -r start the message phase, -ku the user pass, "
      "-fix the repair.");
}

// The repair, when -fix asked for it; a repair that wrote its records is
// followed by a renumbering.
std::optional<RepairResult> repair_first(RunOptions& o, Platform& platform, Reporter& report) {
  if (!o.fix) return std::nullopt;
  RepairResult repair =
      repair_header_and_nodes(o.msg_file_name, platform.fs, platform.console, report);
  if (repair.outcome == RepairResult::Outcome::kRepaired) follow_repair_with_renumbering(o);
  return repair;
}

// The locks on the data files, then what an earlier run left between two
// placements; the files finished are new inodes, locked in their turn.
bool take_data_files(const RunOptions& o, Platform& platform, Reporter& report,
                     DataFileLock& msg_lock, DataFileLock& users_lock) {
  if (!lock_data_files(o, platform, report, msg_lock, users_lock)) return false;
  switch (settle_earlier_placements(o, platform.fs, report)) {
    case EarlierPlacements::kStop:
      return false;
    case EarlierPlacements::kFinished:
      return lock_data_files(o, platform, report, msg_lock, users_lock);
    default:
      return true;
  }
}

// The message phase. A renumbered file waits for the user pass, so that it
// lands together with the remapped last-read pointers; any other is placed
// at once.
MsgPhaseResult message_phase(const RunOptions& o, int16_t today, const LocalTime& now,
                             MsgIndex& index, GenerationKeeper& keeper, Platform& platform,
                             Reporter& report) {
  const std::string& name = o.msg_file_name.value_or("");
  // -pip writes over the message file itself: -bak keeps a copy first.
  if (o.pack_in_place && o.msg_file_name && !keeper.keep_copy(name)) {
    report.alert(name + " left as it was.");
    return MsgPhaseResult{};
  }
  MsgPhaseResult msg = purge_messages(message_settings(o, today, now), platform, report, index);
  // The ages at a glance, where someone looks: never in the log.
  if (!o.quiet && (o.dry_run || platform.console.output_is_terminal())) {
    report.show(age_histogram(index, o.max_msg_age));
  }
  if (msg.renumbered && o.user_phase_wanted) return msg;
  if (msg.outcome == MsgOutcome::kStaged && !keeper.keep({msg.staged.get()}, msg.archived)) {
    report.alert(name + " left as it was.");
    msg.outcome = MsgOutcome::kStoppedShort;
    msg.renumbered = false;
    msg.staged.reset();
    return msg;
  }
  msg = place_message_file(std::move(msg), name, platform.fs, report);
  if (msg.renumbered) {
    report.alert(
        "Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep "
        "the old numbers.");
  }
  return msg;
}

// The closing line, on the console and in the log; returns `code`.
int finish_run(Platform& platform, Reporter& report, int64_t run_start, int code) {
  const int64_t elapsed = platform.clock.now() - run_start;
  const std::string done = std::string(kNameAndVersion) + " done in " +
                           std::to_string(wrap16(static_cast<int32_t>(elapsed & 0xFFFF))) +
                           " sec.\n";
  report.show("+ " + done);
  report.report(done, false, LogLevel::kRun);
  return code;
}

// -check, in place of every phase: the same refusals as a run (one file
// named twice, a file that another run holds, so that the check never reads
// a file halfway through an in-place rewrite), then the check. It finishes
// no placement an earlier run left (it writes nothing): it names it.
int health_check(const RunOptions& o, Platform& host, Reporter& report, int64_t run_start,
                 RunAccount& account) {
  if (same_data_file(o, host.fs, report)) return kExitBadArgumentOrMemory;
  DataFileLock msg_lock, users_lock;
  if (!lock_data_files(o, host, report, msg_lock, users_lock)) {
    return finish_run(host, report, run_start, kExitDataFailure);
  }
  account.findings = run_health_check(o, host, report);
  return finish_run(host, report, run_start, account.findings->exit_code);
}

// Whether a dry run changed the data file `name`: the file as the phases
// found it (the one the run replaced last, else the one on the disk)
// against the file as the run leaves it, by length and content hash. None
// when either is missing.
std::optional<bool> dry_run_changed(DryRunFileSystem& dry, FileSystem& disk,
                                    const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string path = dry.real_path(resolve_existing(dry, *name));
  std::optional<std::pair<int64_t, uint64_t>> before = dry.replaced_content_hash(path);
  if (!before) {
    std::pair<int64_t, uint64_t> on_disk;
    if (hash_file(disk, path, &on_disk.first, &on_disk.second)) before = on_disk;
  }
  const std::optional<std::pair<int64_t, uint64_t>> after = dry.content_hash(path);
  if (!before || !after) return std::nullopt;
  return *before != *after;
}

// The dry run's report, formatted from what the phases recorded. With -q it
// says nothing, so no file is compared.
void report_the_dry_run(DryRunFacts facts, DryRunFileSystem& dry_fs, FileSystem& disk,
                        Reporter& report) {
  const RunOptions& o = facts.options;
  if (!o.quiet) facts.msg_file_changed = dry_run_changed(dry_fs, disk, o.msg_file_name);
  if (!o.quiet && o.user_phase_wanted) {
    facts.users_file_changed = dry_run_changed(dry_fs, disk, o.user_file_name);
  }
  report_dry_run(facts, report);
}

int no_memory(Reporter& report, const char* table) {
  report.no_memory(table);
  return kExitBadArgumentOrMemory;
}

// The record of the run (-report): what the phases returned, kept for it.
void keep_for_the_record(RunAccount& account, const RunOptions& o, FileSystem& fs,
                         const std::optional<RepairResult>& repaired, MessagesAccount messages,
                         UserPassResult& users) {
  account.repair = repaired;
  if (messages.archived) account.archive_path = absolute_path(fs, messages.archived->path, false);
  if (o.msg_phase_wanted || o.renumber) account.messages = std::move(messages);
  if (o.user_phase_wanted) {
    account.users = UsersAccount{users.outcome, users.not_durable, std::move(users.record)};
  }
}

// An undo that a crash cut short is finished before anything else; for
// -undo that is the undo asked for, else -undo puts back the last -bak
// run's files. The exit code when the run ends here.
std::optional<int> undo_first(const RunOptions& o, Platform& platform, Reporter& report) {
  const InterruptedUndo interrupted = finish_interrupted_undo(o, platform.fs, report);
  if (interrupted == InterruptedUndo::kFailed) return kExitDataFailure;
  if (!o.undo) return std::nullopt;
  if (interrupted == InterruptedUndo::kFinished) return kExitOk;
  return undo_last_generation(o, platform.fs, report);
}

int run_phases(Platform& host, Reporter& report, const std::vector<std::string>& args,
               RunAccount& account) {
  CommandLine line = parse_command_line(args, host.fs, report);
  if (line.outcome != CommandLine::Outcome::kComplete) return kExitBadArgumentOrMemory;
  RunOptions& o = line.options;
  if (o.report_file_name) note_run_settings(account, o, host.fs);
  const int64_t run_start = host.clock.now();
  if (o.check) return health_check(o, host, report, run_start, account);
  // A dry run runs the same phases on a file system that keeps every change
  // in memory: every decision is taken as in a real run, the disk untouched.
  DryRunFileSystem dry_fs(host.fs);
  Platform platform{o.dry_run ? dry_fs : host.fs, host.console, host.clock, host.alloc};
  DryRunClosing dry_run_closing(o, report);
  if (o.pack_in_place) o.work_dir_given = false;
  say_when_nothing_to_do(o, report);
  if (same_data_file(o, platform.fs, report)) return kExitBadArgumentOrMemory;
  DataFileLock msg_lock, users_lock;
  if (!take_data_files(o, platform, report, msg_lock, users_lock)) {
    return finish_run(platform, report, run_start, kExitDataFailure);
  }
  // A dry run's report describes the run after what an earlier run left
  // was settled: the files as they stand now are the ones the phases find.
  if (o.dry_run) dry_fs.take_as_found();
  if (const std::optional<int> code = undo_first(o, platform, report)) {
    return finish_run(platform, report, run_start, *code);
  }
  GenerationKeeper keeper(o, platform.fs, report);

  bool failed = false;  // a phase did not do all it was asked: exit code 3
  const std::optional<RepairResult> repaired = repair_first(o, platform, report);
  if (repaired && repaired->outcome == RepairResult::Outcome::kWriteFailed) return kExitDataFailure;
  failed |= repaired && repaired->outcome == RepairResult::Outcome::kNotRepaired;

  MsgIndex index;
  UserTables user_tables;
  if (!index.allocate(platform.alloc)) return no_memory(report, "messages list");
  if (o.user_phase_wanted && !user_tables.allocate(platform.alloc)) {
    return no_memory(report, "users list");
  }
  report.refresh_time();
  const LocalTime now = report.local_now();
  const int16_t today = day_number(now.year, now.mon + 1, now.mday);

  MsgPhaseResult msg;
  if (o.msg_phase_wanted || o.renumber) {
    msg = message_phase(o, today, now, index, keeper, platform, report);
    if (msg.outcome == MsgOutcome::kInconsistentHeader) return kExitInconsistentHeader;
    if (msg.outcome == MsgOutcome::kNoMemory) return kExitBadArgumentOrMemory;
    failed |= msg.outcome == MsgOutcome::kNotStarted || msg.outcome == MsgOutcome::kStoppedShort ||
              msg.not_durable;
  }
  // The removed messages were archived; if the message file stays as it was
  // they leave the archive again, so that no later run archives them twice.
  const std::optional<ArchiveAppend> archived = msg.archived;
  MsgPhaseRecord msg_record = std::move(msg.record);
  const MsgOutcome msg_outcome = msg.outcome;
  const bool msg_not_durable = msg.not_durable;
  const bool rewritten = msg.outcome == MsgOutcome::kRewritten;
  bool msg_file_as_it_was = msg.outcome == MsgOutcome::kStoppedShort;
  const bool held = msg.outcome == MsgOutcome::kStaged;
  UserPassResult users;
  if (o.user_phase_wanted) {
    // A held-back file that the pass did not place is dropped with it.
    users = user_pass(o, today, now, std::move(msg), index, user_tables, keeper, platform, report);
    if (users.outcome == UserOutcome::kInconsistentHeader) return kExitInconsistentHeader;
    failed |= users.outcome != UserOutcome::kCompleted || users.not_durable;
    msg_file_as_it_was |= held && !users.msg_file_placed;
  }
  if (archived && msg_file_as_it_was) cut_back_archive(*archived, platform.fs, report);
  const bool msg_file_placed = rewritten || (held && users.msg_file_placed);
  const bool archive_stays = archived && !msg_file_as_it_was;
  keeper.settle(archive_stays ? archived : std::nullopt);
  if (o.dry_run) {
    DryRunFacts facts{o, repaired};
    if (o.msg_phase_wanted || o.renumber) facts.messages = &msg_record;
    facts.messages_rewritten = msg_file_placed;
    if (archive_stays) facts.archived = &*archived;
    if (o.user_phase_wanted) facts.users = &users.record;
    facts.users_completed = users.outcome == UserOutcome::kCompleted;
    report_the_dry_run(facts, dry_fs, host.fs, report);
    dry_run_closing.say();
  }
  if (account.report_file) {
    keep_for_the_record(account, o, host.fs, repaired,
                        {msg_outcome, msg_file_placed, msg_not_durable, std::move(msg_record),
                         archive_stays ? archived : std::nullopt},
                        users);
  }

  return finish_run(platform, report, run_start, failed ? kExitDataFailure : kExitOk);
}

}  // namespace

int run_program(Platform& platform, const std::vector<std::string>& args) {
  const Request request = requested(args);
  if (request != Request::kRun) {
    platform.console.write(request == Request::kHelp ? kHelpText : kVersionText);
    platform.console.flush();
    return kExitOk;
  }
  Reporter report(platform.console, platform.clock);
  RunAccount account;  // the record of the run, with -report
  if (report_file_named(args)) {
    begin_account(account, args, platform.clock);
    report.keep_alerts();
  }
  platform.console.write(kBanner);
  int code = kExitOk;
  if (args.empty()) {
    show_usage(platform.console, report.progress());
  } else {
    code = run_phases(platform, report, args, account);
  }
  report.close_log();
  // A log that was asked for and is missing or incomplete: the run did not
  // do all it was asked.
  if (code == kExitOk && report.log_lost()) code = kExitDataFailure;
  code = write_run_report(account, code, platform, report);
  platform.console.flush();
  return code;
}

}  // namespace pelkaro
