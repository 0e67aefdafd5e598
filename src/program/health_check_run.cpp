#include "program/health_check_run.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/file_names.h"
#include "platform/host_path.h"
#include "program/earlier_placements.h"
#include "program/failure_table.h"
#include "users/users_file_check.h"

namespace pelkaro {
namespace {

// The phases that the same line asks for and that the check leaves out.
std::string phases_left_out(const RunOptions& o) {
  std::vector<std::string> left;
  if (o.fix) left.push_back("the repair (-fix)");
  if (o.msg_phase_wanted || o.renumber) left.push_back("the message phase");
  if (o.user_phase_wanted) left.push_back("the user pass");
  if (o.dry_run) left.push_back("the dry run (-n)");
  std::string text;
  for (size_t i = 0; i < left.size(); ++i) {
    text += (i == 0 ? "" : ", ") + left[i];
  }
  return text;
}

void say_what_does_not_run(const RunOptions& o, Reporter& report) {
  if (o.log_file_name) {
    report.report("Log " + *o.log_file_name + " not written: -check writes nothing.", true,
                  LogLevel::kDetail);
  }
  const std::string left_out = phases_left_out(o);
  if (!left_out.empty()) {
    report.report("-check runs alone, so these do not run: " + left_out + ".", true,
                  LogLevel::kDetail);
  }
}

std::string problems(size_t n) {
  return n == 0 ? "no problems" : n == 1 ? "1 problem" : std::to_string(n) + " problems";
}

// What the checks of the files tell each other: the message file's
// highest_msg_number and user_count, the users the users file holds.
struct CrossValues {
  std::optional<int16_t> highest_msg_number;
  std::optional<int16_t> user_count;
  std::optional<int> users;
};

// One file as its checker left it.
struct FileCheck {
  enum class State { kChecked, kInconsistentHeader, kUnreadable, kNoMemory };
  State state = State::kUnreadable;
  // Every state but kChecked, for the table to say: why the file was not
  // checked, or its inconsistent HEADER.
  Failure failure;
  std::vector<CheckFinding> findings;
  std::string counts;  // what the summary says of the file before its problems
};

FileCheck check_messages(File& file, Allocator& alloc, CrossValues& cross) {
  MsgFileCheck msg = check_message_file(file, alloc);
  FileCheck out;
  out.state = msg.failure.step == FailedStep::kCheckMsgNoMemory ? FileCheck::State::kNoMemory
              : msg.failure.failed()                            ? FileCheck::State::kUnreadable
              : msg.header_inconsistent ? FileCheck::State::kInconsistentHeader
                                        : FileCheck::State::kChecked;
  out.failure = out.state == FileCheck::State::kInconsistentHeader
                    ? Failure{FailedStep::kCheckHeaderInconsistent,
                              Status::damaged("", "HEADER inconsistent"),
                              {}}
                    : std::move(msg.failure);
  out.findings = std::move(msg.findings);
  if (msg.checked() && msg.highest_readable) {
    cross.highest_msg_number = msg.header.highest_msg_number;
  }
  if (msg.checked() && msg.user_count_readable) {
    cross.user_count = msg.header.user_count;
  }
  out.counts =
      std::to_string(msg.records) + " records, " +
      (msg.header_inconsistent ? std::string("HEADER inconsistent")
                               : std::to_string(msg.msgs_on_chain) + " msgs on the chain (" +
                                     std::to_string(msg.killed_on_chain) + " killed)");
  return out;
}

FileCheck check_users(File& file, Allocator& alloc, CrossValues& cross) {
  UsersFileCheck users = check_users_file(file, alloc, cross.highest_msg_number);
  FileCheck out;
  out.state = users.status.ok()                          ? FileCheck::State::kChecked
              : users.status.is(Status::Kind::kNoMemory) ? FileCheck::State::kNoMemory
                                                         : FileCheck::State::kUnreadable;
  if (!users.status.ok()) {
    out.failure = {users.status.is(Status::Kind::kNoMemory) ? FailedStep::kCheckUsersNoMemory
                                                            : FailedStep::kCheckUsersRead,
                   users.status,
                   {}};
  }
  out.findings = std::move(users.findings);
  if (users.status.ok() && !users.too_large) cross.users = users.users;
  out.counts =
      std::to_string(users.slot_count) + " slots, " + std::to_string(users.users) + " users";
  return out;
}

// The files of the check, in the order they are read and reported: which
// option names each, what its findings count, the table its memory is for,
// and its checker.
struct Checker {
  std::optional<std::string> RunOptions::*file;
  const char* unit;
  const char* memory_for;
  FileCheck (*check)(File&, Allocator&, CrossValues&);
};
constexpr Checker kCheckers[] = {
    {&RunOptions::msg_file_name, "record", "messages buffer", check_messages},
    {&RunOptions::user_file_name, "slot", "users list", check_users},
};

struct CheckedRow {
  const Checker* checker;
  const std::string* name;
  bool opened = false;
  FileCheck result;
};

// One data file opened for reading and checked; the failure said at once
// when it cannot be opened.
CheckedRow check_file(const Checker& checker, const std::string& name, const RunOptions& o,
                      Platform& platform, CrossValues& cross, Reporter& report) {
  CheckedRow row{&checker, &name, false, FileCheck{}};
  std::unique_ptr<File> file;
  const Status opening =
      platform.fs.open(resolve_existing(platform.fs, name), OpenMode::kRead, &file);
  if (!opening.ok()) {
    row.result.failure = {FailedStep::kCheckOpen, opening.about(name), {}};
    report_failure(row.result.failure, o, report);
    return row;
  }
  row.opened = true;
  row.result = checker.check(*file, platform.alloc, cross);
  file->close();
  return row;
}

// The findings that only both files together, or the placement record an
// earlier run left, give; they go in front of the message file's own.
void add_cross_findings(const RunOptions& o, std::vector<CheckedRow>& rows,
                        const CrossValues& cross, FileSystem& fs) {
  std::vector<CheckFinding>& msg = rows.front().result.findings;
  // A renumbering with a user pass that an earlier run left between its two
  // placements: until it is settled, the two files do not belong together.
  // The check says what the next run will do with it.
  bool opened = true;
  for (const CheckedRow& row : rows) opened &= row.opened;
  if (opened) {
    if (std::optional<std::string> finding = earlier_placements_finding(o, fs)) {
      msg.insert(msg.begin(), CheckFinding{1, *finding});
    }
  }
  if (cross.user_count && cross.users && *cross.user_count != *cross.users) {
    msg.insert(
        msg.begin(),
        CheckFinding{1, "HEADER field user_count " + std::to_string(*cross.user_count) + ", but " +
                            *o.user_file_name + " holds " + std::to_string(*cross.users) +
                            (*cross.users == 1 ? " user" : " users")});
  }
}

// The findings as Alert lines, "NAME record N: ...". Many lines go out
// through one report each (the mark put before every line), so that a file
// with thousands of findings costs a few writes, not two for every line.
void show_findings(const std::string& name, const char* unit,
                   const std::vector<CheckFinding>& findings, Reporter& report) {
  constexpr size_t kLinesAtOnce = 256;
  std::vector<std::string> lines;
  for (size_t i = 0; i < findings.size(); ++i) {
    lines.push_back(name + " " + unit + " " + std::to_string(findings[i].at) + ": " +
                    findings[i].text + ".");
    if ((i + 1) % kLinesAtOnce == 0 || i + 1 == findings.size()) {
      report.alert_lines(lines);
      lines.clear();
    }
  }
}

// The file's failure, about the file named `name`, handed to the table;
// false when the row has none. A read that failed without the host's reason
// is not said: the closing line says that a file could not be read.
bool said_failure(const FileCheck& r, const std::string& name, const RunOptions& o,
                  Reporter& report) {
  if (!r.failure.failed()) return false;
  if (!r.failure.status.reason().empty()) {
    report_failure(Failure{r.failure.step, r.failure.status.about(name), r.failure.detail}, o,
                   report);
  }
  return true;
}

// One file's findings, or why it was not checked; false when memory for it
// could not be had, which ends the check.
bool tell_file(CheckedRow& row, const RunOptions& o, Reporter& report, HealthCheckFindings& out) {
  const std::string& name = *row.name;
  FileCheck& r = row.result;
  CheckedFile file;
  file.name = name;
  file.unit = row.checker->unit;
  switch (r.state) {
    case FileCheck::State::kNoMemory:
      if (!said_failure(r, name, o, report)) report.no_memory(row.checker->memory_for);
      return false;
    case FileCheck::State::kUnreadable:
      if (row.opened) said_failure(r, name, o, report);  // else said when it was opened
      out.complete = false;
      break;
    case FileCheck::State::kInconsistentHeader:
    case FileCheck::State::kChecked:
      show_findings(name, file.unit, r.findings, report);
      said_failure(r, name, o, report);  // an inconsistent HEADER after the findings
      out.problems += r.findings.size();
      file.checked = true;
      file.summary = name + ": " + r.counts + ", " + problems(r.findings.size()) + ".";
      file.findings = std::move(r.findings);
      break;
  }
  out.files.push_back(std::move(file));
  return true;
}

// How bad an exit code is for the check. Not the run's order
// (run_exit_code): an inconsistent HEADER does not end the check, which
// goes on and names what it found in the file; it is the gravest of the
// findings (1 over 4). A file the check could not read or open (3) leaves
// the check incomplete, which outranks whatever it found; memory that
// cannot be had (2) ends it.
int check_rank(int code) {
  switch (code) {
    case kExitOk:
      return 0;
    case kExitProblemsFound:
      return 1;
    case kExitInconsistentHeader:
      return 2;
    case kExitDataFailure:
      return 3;
    default:
      return 4;
  }
}

// The check's exit code: the gravest of its files' failures, as the table
// gives their codes, and of its findings.
int check_exit_code(const std::vector<CheckedRow>& rows, const HealthCheckFindings& found) {
  int code = found.problems > 0 ? kExitProblemsFound : kExitOk;
  for (const CheckedRow& row : rows) {
    const int failed = exit_code_of(row.result.failure);
    if (check_rank(failed) > check_rank(code)) code = failed;
  }
  return code;
}

}  // namespace

HealthCheckFindings run_health_check(const RunOptions& o, Platform& platform, Reporter& report) {
  HealthCheckFindings found;
  say_what_does_not_run(o, report);
  if (!o.msg_file_name) {
    const Failure no_msg_file{FailedStep::kCheckNoMsgFile, Status::bad_argument("", "no -m"), {}};
    report_failure(no_msg_file, o, report);
    found.exit_code = exit_code_of(no_msg_file);
    return found;
  }
  CrossValues cross;
  std::vector<CheckedRow> rows;
  for (const Checker& checker : kCheckers) {
    if (const std::optional<std::string>& name = o.*checker.file) {
      rows.push_back(check_file(checker, *name, o, platform, cross, report));
    }
  }
  add_cross_findings(o, rows, cross, platform.fs);
  for (CheckedRow& row : rows) {
    if (!tell_file(row, o, report, found)) {
      found.exit_code = exit_code_of(row.result.failure);
      return found;
    }
  }
  if (!o.quiet) {
    for (const CheckedFile& file : found.files) {
      if (file.checked) report.report("Check " + file.summary, true, LogLevel::kSummary);
    }
  }
  report.report(std::string("Check: ") + problems(found.problems) + " found" +
                    (found.complete ? "." : "; a file could not be read."),
                true, LogLevel::kSummary);
  found.exit_code = check_exit_code(rows, found);
  return found;
}

}  // namespace pelkaro
