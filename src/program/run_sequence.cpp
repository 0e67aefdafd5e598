#include "program/run_sequence.h"

#include <array>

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
#include "program/failure_table.h"
#include "program/generation_run.h"
#include "program/health_check_run.h"
#include "program/placements.h"
#include "program/plan.h"
#include "program/run_report.h"
#include "program/usage.h"
#include "purge/message_phase.h"
#include "storage/data_file_lock.h"
#include "storage/dry_run_file_system.h"
#include "users/user_pass.h"

namespace pelkaro {
namespace {

using MsgOutcome = MsgPhaseResult::Outcome;

// The failures of a run, each said, in the order they happened.
using Failures = std::vector<Failure>;

// One lock for each of the plan's locked files, in its order.
using DataFileLocks = std::array<DataFileLock, 2>;

MsgPhaseSettings message_settings(const RunOptions& o, const RunPlan& plan, int16_t today,
                                  const LocalTime& now) {
  const ClockDate date{now.year + 1900, now.mon + 1, now.mday};
  return {o.msg_file_name, plan.work_dir, o.max_msg_age,      plan.max_msgs,
          plan.renumber,   o.save_old,    plan.pack_in_place, plan.quiet,
          today,           date,          o.max_msgs_given,   plan.user_pass};
}

// Says each of the failures, in the order they happened.
void say_failures(const std::vector<Failure>& failures, const RunOptions& o, Reporter& report) {
  for (const Failure& failure : failures) report_failure(failure, o, report);
}

// Says each of the failures a pass returned, in their order.
UserPassResult said(UserPassResult users, const RunOptions& o, Reporter& report) {
  say_failures(users.failures, o, report);
  return users;
}

// A completed pass whose files -bak could not keep: nothing placed, the
// message file's HEADER put back.
UserPassResult drop_user_pass(UserPassResult users, Failure not_kept, const RunOptions& o,
                              FileSystem& fs, Reporter& report) {
  UserPassResult dropped;
  dropped.failures.push_back(std::move(not_kept));
  const Status put_back = users.put_back ? put_back_header(fs, *users.put_back) : Status();
  if (!put_back.ok()) {
    dropped.failures.push_back(
        {FailedStep::kHeaderNotPutBack, put_back.about(*o.msg_file_name), {}});
  }
  dropped.failures.push_back(
      {FailedStep::kUserPassDropped, Status::refused(*o.msg_file_name, "not kept (-bak)"), {}});
  return said(std::move(dropped), o, report);
}

// The user pass runs only when both files are named, and never after a
// message phase that stopped short: the users must not move on without the
// message file. A renumbering gives it the index to remap through, and a
// renumbered file held back for it to place (taken from `msg`; one that the
// pass does not place is dropped with it).
UserPassResult user_pass(const RunOptions& o, const RunPlan& plan, int16_t today,
                         const LocalTime& now, MsgPhaseResult& msg, const MsgIndex& index,
                         UserTables& tables, GenerationKeeper& keeper, Platform& platform,
                         Reporter& report) {
  std::unique_ptr<StagedFile> staged = std::move(msg.staged);
  if (!o.user_file_name || !o.msg_file_name) {
    return said(missing_names(o.user_file_name.has_value(), o.msg_file_name.has_value()), o,
                report);
  }
  if (msg.outcome == MsgOutcome::kStoppedShort) {
    return said(hold_back_users_file(*o.user_file_name), o, report);
  }
  if (!clock_year_plausible(now.year + 1900)) {  // no message phase ran to refuse
    return said(
        UserPassResult::failed({FailedStep::kUsersWrongClock,
                                Status::refused(*o.user_file_name, "the clock is wrong"),
                                wrong_clock_text({now.year + 1900, now.mon + 1, now.mday})}),
        o, report);
  }
  UserPassSettings settings{*o.user_file_name, *o.msg_file_name, plan.work_dir, o.max_idle_days,
                            o.exempt_level,    plan.quiet,       today};
  std::unique_ptr<StagedFile> held =
      msg.outcome == MsgOutcome::kStaged ? std::move(staged) : nullptr;
  // Without a held-back message file the pass writes the user count into
  // the message file itself: -bak keeps a copy of it first.
  if (Failure not_kept = held ? Failure{} : keeper.keep_copy(*o.msg_file_name); not_kept.failed()) {
    UserPassResult held_back = hold_back_users_file(*o.user_file_name);
    held_back.failures.insert(held_back.failures.begin(), std::move(not_kept));
    return said(std::move(held_back), o, report);
  }
  UserPassResult users = said(clean_users_file(settings, msg.renumbered ? &index : nullptr,
                                               std::move(held), tables, platform, report),
                              o, report);
  if (users.completed && users.users_file) {
    std::vector<StagedFile*> successors = {users.users_file.get()};
    if (users.held_msg) successors.insert(successors.begin(), users.held_msg.get());
    if (Failure not_kept = keeper.keep(successors, msg.archived); not_kept.failed()) {
      return drop_user_pass(std::move(users), std::move(not_kept), o, platform.fs, report);
    }
  }
  return place_user_pass(std::move(users), o, platform.fs, report);
}

// The plan's data files, locked before any phase reads them, so that a
// second run of the same conference (an overlapping cron job) waits for
// this one or refuses. A file that cannot be opened is left to the phase
// that needs it, which reports it. The failure, unsaid, when a file is in
// use by another run for longer than the wait, when its lock cannot be
// taken at all (a file system without locks: no run goes on without its
// locks), or when a directory on the way to its name cannot be listed.
Failure lock_data_files(const RunPlan& plan, Platform& platform, DataFileLocks& locks) {
  for (size_t i = 0; i < plan.locked_files.size(); ++i) {
    const std::string& name = plan.locked_files[i];
    std::string path;
    const Status looked = look_up_existing(platform.fs, name, &path);
    if (!looked.ok()) return {FailedStep::kDirectoryNotListed, looked, name};
    const DataFileLock::Acquired taken = locks[i].acquire(platform.fs, platform.clock, path);
    if (taken.status.is(Status::Kind::kInUse)) {
      return {FailedStep::kDataFileInUse, Status::in_use(name), {}};
    }
    if (!taken.status.ok() && taken.opened) {
      return {FailedStep::kDataFileNotLocked, Status::io_error(name, taken.status.reason()), {}};
    }
  }
  return {};
}

// -m and -u naming one file: a user pass would rebuild the message file as
// a users file. The failure, unsaid, when they do.
Failure same_data_file(const RunOptions& o, FileSystem& fs) {
  if (!o.msg_file_name || !o.user_file_name) return {};
  const auto msg = fs.identity(resolve_existing(fs, *o.msg_file_name));
  const auto users = fs.identity(resolve_existing(fs, *o.user_file_name));
  if (!msg || !users || !msg->same_file(*users)) return {};
  return {FailedStep::kSameDataFile,
          Status::bad_argument(*o.msg_file_name, "-m and -u name the same file"),
          {}};
}

void say_nothing_to_do(Reporter& report) {
  report.alert(
      "Nothing to do: -km, -mm or -r start the message phase, -ku the user pass, "
      "-fix the repair.");
}

// The repair, when the plan holds it, and its failure said.
std::optional<RepairResult> repair_first(const RunOptions& o, const RunPlan& plan,
                                         Platform& platform, Reporter& report) {
  if (!plan.repair) return std::nullopt;
  RepairResult repaired =
      repair_header_and_nodes(o.msg_file_name, platform.fs, platform.console, report);
  report_failure(repaired.failure, o, report);
  return repaired;
}

// The message phase left as it was, because -bak could not keep the file
// (`not_kept`): both said, `name` stays.
MsgPhaseResult left_for_bak(const RunOptions& o, const std::string& name, Failure not_kept,
                            Reporter& report, MsgPhaseResult msg) {
  const Failure failure{FailedStep::kMsgLeftForBak, Status::refused(name, "-bak kept no copy"), {}};
  say_failures({not_kept, failure}, o, report);
  msg.failures.push_back(std::move(not_kept));
  msg.failures.push_back(failure);
  return msg;
}

// The locks on the data files, then what an earlier run left between two
// placements; the files finished are new inodes, locked in their turn. The
// failure that stops the run, unsaid.
Failure take_data_files(const RunOptions& o, const RunPlan& plan, Platform& platform,
                        Reporter& report, DataFileLocks& locks) {
  if (Failure f = lock_data_files(plan, platform, locks); f.failed()) return f;
  SettledPlacements settled = settle_earlier_placements(o, platform.fs, report);
  if (settled.failure.failed()) return settled.failure;
  if (settled.what == EarlierPlacements::kFinished) return lock_data_files(plan, platform, locks);
  return {};
}

// The message phase. A renumbered file waits for the user pass, so that it
// lands together with the remapped last-read pointers; any other is placed
// at once.
MsgPhaseResult message_phase(const RunOptions& o, const RunPlan& plan, int16_t today,
                             const LocalTime& now, MsgIndex& index, GenerationKeeper& keeper,
                             Platform& platform, Reporter& report) {
  const std::string& name = o.msg_file_name.value_or("");
  // -pip writes over the message file itself: -bak keeps a copy first.
  if (plan.pack_in_place && o.msg_file_name) {
    if (Failure not_kept = keeper.keep_copy(name); not_kept.failed()) {
      return left_for_bak(o, name, std::move(not_kept), report, MsgPhaseResult{});
    }
  }
  MsgPhaseResult msg =
      purge_messages(message_settings(o, plan, today, now), platform, report, index);
  say_failures(msg.failures, o, report);
  // The ages at a glance, where someone looks: never in the log.
  if (!plan.quiet && (plan.dry_run || platform.console.output_is_terminal())) {
    report.show(age_histogram(index, o.max_msg_age));
  }
  if (msg.renumbered && plan.user_pass) return msg;
  if (msg.outcome == MsgOutcome::kStaged) {
    if (Failure not_kept = keeper.keep({msg.staged.get()}, msg.archived); not_kept.failed()) {
      msg.outcome = MsgOutcome::kStoppedShort;
      msg.renumbered = false;
      msg.staged.reset();
      return left_for_bak(o, name, std::move(not_kept), report, std::move(msg));
    }
  }
  msg = place_message_file(std::move(msg), name, platform.fs, report);
  if (msg.renumbered) {
    report.alert(
        "Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep "
        "the old numbers.");
  }
  return msg;
}

// The closing line, on the console and in the log; returns `failures`.
Failures finish_run(Platform& platform, Reporter& report, int64_t run_start, Failures failures) {
  const int64_t elapsed = platform.clock.now() - run_start;
  const std::string done = std::string(kNameAndVersion) + " done in " +
                           std::to_string(wrap16(static_cast<int32_t>(elapsed & 0xFFFF))) +
                           " sec.\n";
  report.show("+ " + done);
  report.report(done, false, LogLevel::kRun);
  return failures;
}

// How bad an exit code is: a failure that ends the run at once (1, 2) over
// a data failure (3), that over the health check's finding (4), over the
// record of the run not written, over none.
constexpr int kRankOfTheRecord = 1;
int rank_of(int code) {
  switch (code) {
    case kExitOk:
      return 0;
    case kExitProblemsFound:
      return 2;
    case kExitDataFailure:
      return 3;
    default:
      return 4;
  }
}

// How bad a failure is: its exit code's rank, but the run's record that
// cannot be written (-report) counts only for a run that else ends with 0:
// it is written last, with the code the run ended with, which it keeps.
int rank_of(const Failure& f) {
  return f.step == FailedStep::kReportNotWritten ? kRankOfTheRecord : rank_of(exit_code_of(f));
}

}  // namespace

int run_exit_code(const std::vector<Failure>& failures, int check) {
  int code = check;
  int rank = rank_of(check);
  for (const Failure& f : failures) {
    if (rank_of(f) > rank) {
      rank = rank_of(f);
      code = exit_code_of(f);
    }
  }
  return code;
}

namespace {

// A failure said: the failures of a run that ends with it.
Failures said(const Failure& f, const RunOptions& o, Reporter& report) {
  report_failure(f, o, report);
  return {f};
}

// An inconsistent HEADER and memory that cannot be had end the run at once.
bool ends_at_once(const Failures& failures) {
  for (const Failure& f : failures) {
    const int code = exit_code_of(f);
    if (code == kExitInconsistentHeader || code == kExitBadArgumentOrMemory) return true;
  }
  return false;
}

// -check, in place of every phase: the same refusals as a run (one file
// named twice, a file that another run holds, so that the check never reads
// a file halfway through an in-place rewrite), then the check. It finishes
// no placement an earlier run left (it writes nothing): it names it. Its
// findings go into `account`.
Failures health_check(const RunOptions& o, const RunPlan& plan, Platform& host, Reporter& report,
                      int64_t run_start, RunAccount& account) {
  if (Failure f = same_data_file(o, host.fs); f.failed()) return said(f, o, report);
  DataFileLocks locks;
  if (Failure f = lock_data_files(plan, host, locks); f.failed()) {
    return finish_run(host, report, run_start, said(f, o, report));
  }
  account.findings = run_health_check(o, host, report);
  return finish_run(host, report, run_start, {});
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
    if (hash_file(disk, path, &on_disk.first, &on_disk.second).ok()) before = on_disk;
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
  if (!facts.plan.quiet) facts.msg_file_changed = dry_run_changed(dry_fs, disk, o.msg_file_name);
  if (!facts.plan.quiet && facts.plan.user_pass) {
    facts.users_file_changed = dry_run_changed(dry_fs, disk, o.user_file_name);
  }
  report_dry_run(facts, report);
}

// The phases after the repair, one step each in their order, and what each
// left. A step that ends the run at once (no closing line) returns false.
class Phases {
 public:
  Phases(const RunOptions& o, const RunPlan& plan, GenerationKeeper& keeper, Platform& platform,
         Reporter& report)
      : o_(o), plan_(plan), keeper_(keeper), platform_(platform), report_(report) {}

  bool take_tables();
  bool run_messages();
  bool run_users();
  void settle_archive();
  // Every failure the repair and the phases returned, in their order.
  Failures failures(const std::optional<RepairResult>& repaired) const;
  // The message phase's new file is the message file.
  bool msg_file_placed() const { return rewritten() || (held() && users_.msg_file_placed); }
  // What the message phase appended to the archive stays there.
  bool archive_stays() const { return msg_.archived && !msg_file_as_it_was_; }
  void report_the_dry_run(const std::optional<RepairResult>& repaired, DryRunFileSystem& dry_fs,
                          FileSystem& disk);
  void keep_for_the_record(RunAccount& account, FileSystem& fs,
                           const std::optional<RepairResult>& repaired);

 private:
  bool rewritten() const { return msg_.outcome == MsgOutcome::kRewritten; }
  bool held() const { return msg_.outcome == MsgOutcome::kStaged; }

  const RunOptions& o_;
  const RunPlan& plan_;
  GenerationKeeper& keeper_;
  Platform& platform_;
  Reporter& report_;
  MsgIndex index_;
  UserTables user_tables_;
  LocalTime now_;
  int16_t today_ = 0;
  MsgPhaseResult msg_;
  UserPassResult users_;
  bool msg_file_as_it_was_ = false;
  // The failures of the program's own steps and of the user pass, said.
  std::vector<Failure> failures_;
  Failure archive_cut_back_;  // settle_archive: what the cut back ran into
};

// The tables of the phases, then today's date.
bool Phases::take_tables() {
  const char* table = nullptr;
  if (!index_.allocate(platform_.alloc)) {
    table = "messages list";
  } else if (plan_.user_pass && !user_tables_.allocate(platform_.alloc)) {
    table = "users list";
  }
  if (table) {
    failures_.push_back({FailedStep::kNoMemoryForTable, Status::no_memory(table), {}});
    report_failure(failures_.back(), o_, report_);
    return false;
  }
  report_.refresh_time();
  now_ = report_.local_now();
  today_ = day_number(now_.year, now_.mon + 1, now_.mday);
  return true;
}

bool Phases::run_messages() {
  if (!plan_.message_phase) return true;
  msg_ = message_phase(o_, plan_, today_, now_, index_, keeper_, platform_, report_);
  if (ends_at_once(msg_.failures)) return false;
  msg_file_as_it_was_ = msg_.outcome == MsgOutcome::kStoppedShort;
  return true;
}

bool Phases::run_users() {
  if (!plan_.user_pass) return true;
  users_ =
      user_pass(o_, plan_, today_, now_, msg_, index_, user_tables_, keeper_, platform_, report_);
  failures_.insert(failures_.end(), users_.failures.begin(), users_.failures.end());
  if (users_.inconsistent_header()) return false;
  msg_file_as_it_was_ |= held() && !users_.msg_file_placed;
  return true;
}

Failures Phases::failures(const std::optional<RepairResult>& repaired) const {
  Failures all;
  if (repaired && repaired->failure.failed()) all.push_back(repaired->failure);
  all.insert(all.end(), failures_.begin(), failures_.end());
  all.insert(all.end(), msg_.failures.begin(), msg_.failures.end());
  if (archive_cut_back_.failed()) all.push_back(archive_cut_back_);
  return all;
}

// The removed messages were archived; if the message file stays as it was
// they leave the archive again, so that no later run archives them twice.
// The generation -bak keeps then learns what the run left.
void Phases::settle_archive() {
  if (msg_.archived && msg_file_as_it_was_) {
    archive_cut_back_ = cut_back_archive(*msg_.archived, platform_.fs);
    report_failure(archive_cut_back_, o_, report_);
  }
  // A generation whose record cannot be written is not kept: the run did
  // not do all it was asked.
  if (Failure f = keeper_.settle(archive_stays() ? msg_.archived : std::nullopt); f.failed()) {
    report_failure(f, o_, report_);
    failures_.push_back(std::move(f));
  }
}

void Phases::report_the_dry_run(const std::optional<RepairResult>& repaired,
                                DryRunFileSystem& dry_fs, FileSystem& disk) {
  DryRunFacts facts{o_, plan_, repaired};
  if (plan_.message_phase) facts.messages = &msg_.record;
  facts.messages_rewritten = msg_file_placed();
  if (archive_stays()) facts.archived = &*msg_.archived;
  if (plan_.user_pass) facts.users = &users_.record;
  facts.users_completed = users_.completed;
  pelkaro::report_the_dry_run(facts, dry_fs, disk, report_);
}

// The record of the run (-report): what the phases returned, kept for it.
void Phases::keep_for_the_record(RunAccount& account, FileSystem& fs,
                                 const std::optional<RepairResult>& repaired) {
  account.repair = repaired;
  const bool placed = msg_file_placed();
  std::optional<ArchiveAppend> archived = archive_stays() ? msg_.archived : std::nullopt;
  if (archived) account.archive_path = absolute_path(fs, archived->path, false);
  if (plan_.message_phase) {
    bool not_durable = false;
    for (const Failure& f : msg_.failures) not_durable |= f.step == FailedStep::kNotDurable;
    account.messages =
        MessagesAccount{msg_.outcome,        placed,       not_durable, std::move(msg_.record),
                        std::move(archived), msg_.failures};
  }
  if (plan_.user_pass) {
    account.users = UsersAccount{users_.completed, users_.failures, users_.not_durable,
                                 std::move(users_.record)};
  }
}

// An undo that a crash cut short is finished before anything else; for
// -undo that is the undo asked for, else -undo puts back the last -bak
// run's files. The run's failures when it ends here.
std::optional<Failures> undo_first(const RunOptions& o, Platform& platform, Reporter& report) {
  bool finished = false;
  if (Failure f = finish_interrupted_undo(o, platform.fs, report, &finished); f.failed()) {
    return said(f, o, report);
  }
  if (!o.undo) return std::nullopt;
  if (finished) return Failures{};
  if (Failure f = undo_last_generation(o, platform.fs, report); f.failed()) {
    return said(f, o, report);
  }
  return Failures{};
}

// The run after the banner; its failures, each said.
Failures run_phases(Platform& host, Reporter& report, const std::vector<std::string>& args,
                    RunAccount& account) {
  const CommandLine line = parse_command_line(args, host.fs, report);
  // A word or value that does not do is said before any log opens; a value
  // missing at the end once the logs before it are open.
  const bool missing = line.failure.step == FailedStep::kMissingValue;
  if (line.failure.failed() && !missing) return said(line.failure, line.options, report);
  open_logs(line, host.fs, report);
  if (missing) return said(line.failure, line.options, report);
  const RunOptions& o = line.options;
  if (o.report_file_name) note_run_settings(account, o, host.fs);
  const int64_t run_start = host.clock.now();
  const RunPlan plan = plan_run(o);
  if (plan.health_check) return health_check(o, plan, host, report, run_start, account);
  // A dry run runs the same phases on a file system that keeps every change
  // in memory: every decision is taken as in a real run, the disk untouched.
  DryRunFileSystem dry_fs(host.fs);
  Platform platform{plan.dry_run ? dry_fs : host.fs, host.console, host.clock, host.alloc};
  DryRunClosing dry_run_closing(o, report);
  if (plan.nothing_to_do) say_nothing_to_do(report);
  if (Failure f = same_data_file(o, platform.fs); f.failed()) return said(f, o, report);
  DataFileLocks locks;
  if (Failure f = take_data_files(o, plan, platform, report, locks); f.failed()) {
    return finish_run(platform, report, run_start, said(f, o, report));
  }
  // A dry run's report describes the run after what an earlier run left
  // was settled: the files as they stand now are the ones the phases find.
  if (plan.dry_run) dry_fs.take_as_found();
  if (std::optional<Failures> undone = undo_first(o, platform, report)) {
    return finish_run(platform, report, run_start, std::move(*undone));
  }
  GenerationKeeper keeper(o, platform.fs, report);

  const std::optional<RepairResult> repaired = repair_first(o, plan, platform, report);
  if (repaired && repaired->write_failed()) return {repaired->failure};
  const RunPlan after = after_repair(plan, o, repaired && repaired->repaired());
  Phases phases(o, after, keeper, platform, report);
  if (!phases.take_tables() || !phases.run_messages() || !phases.run_users()) {
    return phases.failures(repaired);
  }
  phases.settle_archive();
  if (after.dry_run) {
    phases.report_the_dry_run(repaired, dry_fs, host.fs);
    dry_run_closing.say();
  }
  if (account.report_file) phases.keep_for_the_record(account, host.fs, repaired);
  return finish_run(platform, report, run_start, phases.failures(repaired));
}

}  // namespace

void open_logs(const CommandLine& line, FileSystem& fs, Reporter& report) {
  // A dry run and a health check write nothing, the log included.
  if (line.options.dry_run || line.options.check) return;
  for (const std::string& name : line.logs) {
    std::unique_ptr<File> file;
    const Status opening = fs.open(name, OpenMode::kLog, &file);
    if (!opening.ok()) {
      report.close_log();
      report.log_refused();
      report_failure({FailedStep::kLogNotOpened, opening.about(name), {}}, line.options, report);
      continue;
    }
    report.open_log(std::move(file), name);
    report.report(std::string("Begin ") + kNameAndVersion, false, LogLevel::kRun);
  }
}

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
  Failures failures;
  if (args.empty()) {
    show_usage(platform.console, report.progress());
  } else {
    failures = run_phases(platform, report, args, account);
  }
  report.close_log();
  // A log that was asked for and is missing or incomplete: the run did not
  // do all it was asked.
  if (report.log_lost()) {
    failures.push_back({FailedStep::kLogLost,
                        Status::io_error("", "the activity log is missing or incomplete"),
                        {}});
  }
  const int check = account.findings ? account.findings->exit_code : kExitOk;
  int code = run_exit_code(failures, check);
  if (Failure f = write_run_report(account, code, platform, report); f.failed()) {
    report_failure(f, RunOptions{}, report);  // its words need no option
    failures.push_back(std::move(f));
    code = run_exit_code(failures, check);
  }
  platform.console.flush();
  return code;
}

}  // namespace pelkaro
