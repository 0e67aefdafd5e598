#include "program/health_check_run.h"

#include <memory>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/file_names.h"
#include "msgfile/msg_file_check.h"
#include "platform/host_path.h"
#include "program/earlier_placements.h"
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

std::string problems(size_t n) {
  return n == 0 ? "no problems" : n == 1 ? "1 problem" : std::to_string(n) + " problems";
}

// One data file opened for reading; the Alert given when it cannot be.
std::unique_ptr<File> open_for_check(const std::string& name, FileSystem& fs, Reporter& report) {
  std::string error;
  std::unique_ptr<File> file = fs.open(resolve_existing(fs, name), OpenMode::kRead, &error);
  if (!file) report.open_error(name, error);
  return file;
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

}  // namespace

int run_health_check(const RunOptions& o, Platform& platform, Reporter& report) {
  FileSystem& fs = platform.fs;
  if (o.log_file_name) {
    report.report("Log " + *o.log_file_name + " not written: -check writes nothing.", true,
                  LogLevel::kDetail);
  }
  const std::string left_out = phases_left_out(o);
  if (!left_out.empty()) {
    report.report("-check runs alone, so these do not run: " + left_out + ".", true,
                  LogLevel::kDetail);
  }
  if (!o.msg_file_name) {
    report.alert("No message file given: -check needs -m.");
    return kExitDataFailure;
  }
  const std::string& msg_name = *o.msg_file_name;

  bool unreadable = false;
  bool inconsistent = false;
  size_t found = 0;
  std::vector<std::string> summaries;

  MsgFileCheck msg;
  if (std::unique_ptr<File> file = open_for_check(msg_name, fs, report)) {
    msg = check_message_file(*file, platform.alloc);
    file->close();
  } else {
    unreadable = true;
  }
  UsersFileCheck users;
  if (o.user_file_name) {
    std::optional<int16_t> highest;
    if (msg.status == MsgFileCheck::Status::kChecked && msg.highest_readable) {
      highest = msg.header.highest_msg_number;
    }
    if (std::unique_ptr<File> file = open_for_check(*o.user_file_name, fs, report)) {
      users = check_users_file(*file, platform.alloc, highest);
      file->close();
    } else {
      unreadable = true;
    }
  }

  // A renumbering with a user pass that an earlier run left between its two
  // placements: until it is settled, the two files do not belong together.
  // The check says what the next run will do with it.
  if (!unreadable) {
    if (std::optional<std::string> finding = earlier_placements_finding(o, fs)) {
      msg.findings.insert(msg.findings.begin(), CheckFinding{1, *finding});
    }
  }

  // The message file's findings, with the HEADER's user count against the
  // users the users file holds.
  switch (msg.status) {
    case MsgFileCheck::Status::kNoMemory:
      report.no_memory("messages buffer");
      return kExitBadArgumentOrMemory;
    case MsgFileCheck::Status::kUnreadable:
      if (!unreadable)
        report.alert("Error reading " + report.typed_name(msg_name) + ": " + msg.error + ".");
      unreadable = true;
      break;
    case MsgFileCheck::Status::kInconsistentHeader:
      inconsistent = true;
      [[fallthrough]];
    case MsgFileCheck::Status::kChecked:
      if (o.user_file_name && users.status == UsersFileCheck::Status::kChecked &&
          msg.status == MsgFileCheck::Status::kChecked && msg.user_count_readable &&
          msg.header.user_count != users.users && !users.too_large) {
        msg.findings.insert(
            msg.findings.begin(),
            CheckFinding{1, "HEADER field user_count " + std::to_string(msg.header.user_count) +
                                ", but " + *o.user_file_name + " holds " +
                                std::to_string(users.users) +
                                (users.users == 1 ? " user" : " users")});
      }
      show_findings(msg_name, "record", msg.findings, report);
      if (inconsistent) report.alert("Inconsistent header info, repair with -FIX option");
      found += msg.findings.size();
      summaries.push_back(
          msg_name + ": " + std::to_string(msg.records) + " records, " +
          (inconsistent ? std::string("HEADER inconsistent")
                        : std::to_string(msg.msgs_on_chain) + " msgs on the chain (" +
                              std::to_string(msg.killed_on_chain) + " killed)") +
          ", " + problems(msg.findings.size()) + ".");
      break;
  }
  if (o.user_file_name) {
    switch (users.status) {
      case UsersFileCheck::Status::kNoMemory:
        report.no_memory("users list");
        return kExitBadArgumentOrMemory;
      case UsersFileCheck::Status::kUnreadable:
        if (!users.error.empty()) {
          report.alert("Error reading " + report.typed_name(*o.user_file_name) + ": " +
                       users.error + ".");
        }
        unreadable = true;
        break;
      case UsersFileCheck::Status::kChecked:
        show_findings(*o.user_file_name, "slot", users.findings, report);
        found += users.findings.size();
        summaries.push_back(*o.user_file_name + ": " + std::to_string(users.slot_count) +
                            " slots, " + std::to_string(users.users) + " users, " +
                            problems(users.findings.size()) + ".");
        break;
    }
  }

  if (!o.quiet) {
    for (const std::string& line : summaries) report.report("Check " + line, true,
                                                            LogLevel::kSummary);
  }
  const bool complete = !unreadable;
  report.report(std::string("Check: ") + problems(found) + " found" +
                    (complete ? "." : "; a file could not be read."),
                true, LogLevel::kSummary);
  if (unreadable) return kExitDataFailure;
  if (inconsistent) return kExitInconsistentHeader;
  return found > 0 ? kExitProblemsFound : kExitOk;
}

}  // namespace pelkaro
