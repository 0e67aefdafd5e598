/*
 * Collects what a run did in a RunAccount and appends it as one line of JSON to the report file.
 * begin_account takes the arguments and the start times, note_run_settings adds the flags and
 * absolute paths, and write_run_report formats and appends the line once the exit code is known.
 * The section functions translate results into fixed words and counts. A part of the run that left
 * no result still gets its key, with null as the value, so the top-level keys are the same for
 * every run.
 */
#include "program/run_report.h"

#include <cstdio>

#include "base/version.h"
#include "platform/host_path.h"
#include "program/json_line.h"

namespace pelkaro {
namespace {

using MsgOutcome = MsgPhaseResult::Outcome;

// Days from 1970-01-01 to the date (proleptic Gregorian), month 1-12.
int64_t days_from_civil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets one formula give the day of the year. 1970-01-01 becomes year 1969 with day 306: era 4,
  // year 369 of the era, day 135080 of the era, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void header_values(JsonLine& j, const HeaderValues& h) {
  j.open_object()
      .key("highest_msg_number")
      .number(h.highest_msg_number)
      .key("user_count")
      .number(h.user_count)
      .key("first_msg_record")
      .number(h.first_msg_record)
      .key("next_free_record")
      .number(h.next_free_record)
      .key("last_record")
      .number(h.last_record)
      .close_object();
}

// Widens a HEADER field for JsonLine::number while keeping an absent value absent, so that it
// comes out as null and not as 0.
std::optional<int64_t> wide(const std::optional<int16_t>& v) {
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

// The HEADER as a run found it: a field that held no number is null.
void found_values(JsonLine& j, const FoundHeader& h) {
  j.open_object()
      .key("highest_msg_number")
      .number(wide(h.highest_msg_number))
      .key("user_count")
      .number(wide(h.user_count))
      .key("first_msg_record")
      .number(wide(h.first_msg_record))
      .key("next_free_record")
      .number(wide(h.next_free_record))
      .key("last_record")
      .number(wide(h.last_record))
      .close_object();
}

void path_or_null(JsonLine& j, const char* key, const std::optional<std::string>& path) {
  j.key(key);
  if (path) {
    j.text(*path, TextFrom::kHost);
  } else {
    j.null();
  }
}

const char* repair_outcome(const RepairResult& r) {
  if (r.repaired()) return "repaired";
  return r.write_failed() ? "write_failed" : "not_repaired";
}

// Why a repair stopped before any write, as the step it stopped at; none
// for one that wrote.
const char* not_repaired_why(const Failure& f) {
  switch (f.step) {
    case FailedStep::kRepairNoFileNamed:
      return "no_file_named";
    case FailedStep::kRepairOpen:
      return "cannot_open";
    case FailedStep::kRepairTooLarge:
      return "too_large";
    case FailedStep::kRepairRead:
      return "unreadable";
    case FailedStep::kRepairChainRunsToTheEnd:
      return "chain_runs_to_the_end";
    case FailedStep::kRepairNoRoomForANode:
      return "no_room_for_a_node";
    case FailedStep::kRepairInputEnded:
      return "input_ended";
    // Any other step, including those of a failed write, gives no word, and "why" is then null.
    default:
      return nullptr;
  }
}

void repair_section(JsonLine& j, const RepairResult& r) {
  const char* why = not_repaired_why(r.failure);
  j.open_object().key("outcome").text(repair_outcome(r)).key("why");
  if (why) {
    j.text(why);
  } else {
    j.null();
  }
  j.key("found");
  found_values(j, r.found);
  j.key("header");
  // The found values above are written in every case, but the new HEADER and node values only mean
  // something once the repair got as far as writing. The first null here is the value of the
  // "header" key just written; both branches leave the same keys.
  if (!r.repaired() && !r.write_failed()) {
    j.null().key("node_count").null().key("join_security_level").null().key("node_status").null();
  } else {
    header_values(j, r.header);
    j.key("node_count").number(r.node_count);
    j.key("join_security_level").number(r.join_security_level);
    j.key("node_status").text(r.node_status);
  }
  j.close_object();
}

// The word of a phase that stopped at a failure that ends the run at once;
// none for the others.
const char* stopped_at(const std::vector<Failure>& failures) {
  // The first failure in the list that has a word decides; failures without one are passed over.
  for (const Failure& f : failures) {
    if (f.step == FailedStep::kMsgInconsistentHeader) return "inconsistent_header";
    if (f.step == FailedStep::kMsgNoMemory) return "no_memory";
  }
  return nullptr;
}

const char* messages_outcome(const MessagesAccount& m) {
  // What the file holds goes before the phase's own outcome: a staged result that the user pass
  // later put in place is "rewritten", though the outcome may still say kStaged.
  if (m.file_holds_result) return "rewritten";
  switch (m.outcome) {
    case MsgOutcome::kNothingToDo:
      return "nothing_to_do";
    case MsgOutcome::kStaged:  // held back for a user pass that did not place it
      return "dropped";
    case MsgOutcome::kNotStarted:
      return "not_started";
    // Reached only when the file does not hold the result, so even kRewritten is reported as
    // stopped below.
    case MsgOutcome::kRewritten:
    case MsgOutcome::kStoppedShort:
      break;
  }
  if (const char* word = stopped_at(m.failures)) return word;
  return "stopped_short";
}

void archive_section(JsonLine& j, const MessagesAccount& m,
                     const std::optional<std::string>& path) {
  if (!m.archived || !path) {
    j.null();
    return;
  }
  j.open_object().key("path").text(*path, TextFrom::kHost);
  j.key("messages").number(m.archived->messages).key("bytes").number(m.archived->bytes);
  j.close_object();
}

// The HEADER values the message file holds after the run: the user count a
// completed user pass stored goes over the message phase's values.
const HeaderValues* header_left(const RunAccount& a) {
  const MessagesAccount& m = *a.messages;
  // Checked first because the user pass stores its HEADER after the message phase. The pointer
  // returned leads into the account, so it is good only as long as the account is left alone.
  if (a.users && a.users->completed && a.users->record.header_stored) {
    return &*a.users->record.header_stored;
  }
  return m.file_holds_result && m.record.header_stored ? &*m.record.header_stored : nullptr;
}

void messages_section(JsonLine& j, const RunAccount& a) {
  const MessagesAccount& m = *a.messages;
  const MsgPhaseRecord& r = m.record;
  // Indexed by the numeric value of MsgFate, so every reason must lie within 0 to 4; a fate with a
  // higher value needs a larger array.
  int64_t by[5] = {};
  for (const RemovedMsg& msg : r.removed) ++by[static_cast<int>(msg.reason)];
  const int64_t killed = by[static_cast<int>(MsgFate::kKilled)];
  const int64_t kept = static_cast<int64_t>(r.kept.size());
  int64_t renumbered = 0;
  // The comparison adds 1 for each message whose number changed and 0 for the others.
  for (const KeptMsg& msg : r.kept) renumbered += msg.new_number != msg.number;
  // The counts say something only once the phase chose what goes.
  const bool chosen =
      !r.removed.empty() || !r.kept.empty() || m.outcome == MsgOutcome::kNothingToDo;
  std::optional<int64_t> before, after;
  // Messages already killed are in the removed list but do not count as present before the run.
  // With 30 removed, 10 of them killed, and 70 kept, "before" is 90. "after" is 70 when the file
  // holds the result, and 90 again when it does not, since the old file then still stands.
  if (chosen) before = static_cast<int64_t>(r.removed.size()) - killed + kept;
  if (chosen) after = m.file_holds_result ? kept : *before;
  j.open_object()
      .key("outcome")
      .text(messages_outcome(m))
      .key("not_durable")
      .boolean(m.not_durable);
  j.key("before").number(before).key("after").number(after).key("killed").number(killed);
  j.key("removed").open_object().key("killed").number(killed);
  j.key("older").number(by[static_cast<int>(MsgFate::kTooOld)]);
  j.key("dated_after_today").number(by[static_cast<int>(MsgFate::kDatedAfterToday)]);
  j.key("by_count").number(by[static_cast<int>(MsgFate::kBeyondCount)]).close_object();
  j.key("kept").number(kept).key("renumbered").number(renumbered);
  j.key("chain_mends").number(static_cast<int64_t>(r.mends.size()));
  j.key("archive");
  archive_section(j, m, a.archive_path);
  j.key("header");
  if (const HeaderValues* header = header_left(a)) {
    header_values(j, *header);
  } else {
    j.null();
  }
  j.close_object();
}

const char* users_outcome(const UsersAccount& u) {
  if (u.completed) return "completed";
  // The order matters: a pass that never ran is told apart before the HEADER is looked at, and
  // "failed" is what remains.
  if (pass_not_run(u.failures)) return "not_run";
  if (pass_stopped_at_header(u.failures)) return "inconsistent_header";
  return "failed";
}

void users_section(JsonLine& j, const UsersAccount& u) {
  const UserPassRecord& r = u.record;
  const bool completed = u.completed;
  std::optional<int64_t> before, after, stored;
  // The totals describe the users file as the run left it, so they stay null for a pass that did
  // not complete. The counters further down are written either way and then show how far the pass
  // had counted.
  if (completed) {
    before = static_cast<int64_t>(r.users.size());
    after = r.kept;
    if (r.header_stored) stored = r.header_stored->user_count;
  }
  j.open_object().key("outcome").text(users_outcome(u));
  j.key("not_durable").boolean(u.not_durable);
  j.key("before").number(before).key("after").number(after);
  j.key("deleted").number(r.deleted).key("exempt").number(r.exempt);
  j.key("locked_out").number(r.locked_out).key("kept").number(r.kept);
  j.key("pointers_moved").number(r.pointers_moved).key("user_count_stored").number(stored);
  j.close_object();
}

void check_section(JsonLine& j, const RunAccount& a) {
  const HealthCheckFindings& f = *a.findings;
  j.open_object().key("problems").number(static_cast<int64_t>(f.problems));
  j.key("complete").boolean(f.complete).key("files").open_array();
  for (const CheckedFile& file : f.files) {
    // Compared as a string because unit is a plain char pointer, and comparing pointers would test
    // addresses. The unit tells which of the two paths belongs to this entry.
    const bool users = std::string(file.unit) == "slot";
    j.open_object();
    path_or_null(j, "file", users ? a.users_path : a.messages_path);
    j.key("checked").boolean(file.checked).key("summary");
    if (file.checked) {
      j.text(file.summary);
    } else {
      j.null();
    }
    j.key("findings").open_array();
    for (const CheckFinding& finding : file.findings) {
      // The unit doubles as the key, so a finding at 12 in the message file reads
      // {"record":12,"finding":"..."}, and one in the users file has "slot" instead.
      j.open_object().key(file.unit).number(finding.at).key("finding").text(finding.text);
      j.close_object();
    }
    j.close_array().close_object();
  }
  j.close_array().close_object();
}

void files_section(JsonLine& j, const RunAccount& a) {
  j.open_object();
  path_or_null(j, "messages", a.messages_path);
  path_or_null(j, "users", a.users_path);
  path_or_null(j, "log", a.log_path);
  path_or_null(j, "archive", a.archive_path);
  j.close_object();
}

// Writes the key in any case, then either null or whatever the callback writes. The callback must
// add exactly one complete value, or the line is no longer valid JSON.
template <typename T, typename Section>
void section(JsonLine& j, const char* key, const std::optional<T>& part, Section write) {
  j.key(key);
  if (part) {
    write(*part);
  } else {
    j.null();
  }
}

}  // namespace

void begin_account(RunAccount& account, const std::vector<std::string>& args, Clock& clock) {
  account.arguments = args;
  account.start_seconds = clock.now();
  account.start_local = clock.local_time(account.start_seconds);
  // The duration is measured on the steady clock, so setting the system time during a run does not
  // distort it; the wall clock serves only for the start stamp.
  account.start_steady_ns = clock.steady_ns();
}

void note_run_settings(RunAccount& a, const RunOptions& o, FileSystem& fs) {
  a.report_file = o.report_file_name;
  a.dry_run = o.dry_run;
  a.check = o.check;
  a.undo = o.undo;
  // The data files' names are looked up as DOS names, while the log's name below is taken as it
  // was given.
  if (o.msg_file_name) a.messages_path = absolute_path(fs, *o.msg_file_name, true);
  if (o.user_file_name) a.users_path = absolute_path(fs, *o.user_file_name, true);
  // A dry run and a health check write no log.
  if (o.log_file_name && !o.dry_run && !o.check) {
    a.log_path = absolute_path(fs, *o.log_file_name, false);
  }
}

Failure write_run_report(const RunAccount& a, int exit_code, Platform& platform,
                         const Reporter& report) {
  // Without -report an empty Failure is returned, the same as after a successful write.
  if (!a.report_file) return {};
  // Nanoseconds to milliseconds, which are the thousandths of a second the record shows: 137000000
  // gives 137, written as 0.137.
  const int64_t thousandths = (platform.clock.steady_ns() - a.start_steady_ns) / 1000000;
  // The alerts are copied into the line at this point, so one reported afterwards, such as the
  // failure returned below, is not in the record.
  const std::string line = format_run_report(a, report.alerts_kept(), thousandths, exit_code);
  const Status written = append_report_line(platform.fs, *a.report_file, line);
  if (written.ok()) return {};
  return {FailedStep::kReportNotWritten, written.about(*a.report_file), {}};
}

std::string absolute_path(FileSystem& fs, const std::string& name, bool dos_name) {
  const std::string path = dos_name ? resolve_existing(fs, name) : name;
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the directory is resolved; the last part of the path is kept as found, so a file that
  // does not exist yet still gets a path and a link keeps its own name.
  std::string dir = fs.real_path(directory_of(path));
  // For a file in the root directory this leaves an empty string, so that the result is "/NAME"
  // and not "//NAME".
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + last;
}

std::string iso_8601(const LocalTime& t, int64_t seconds) {
  // Reads the local date and time as if they were UTC; the distance to the true seconds is then
  // the zone's offset. A local time 9000 seconds ahead gives 150 minutes, written +02:30. The
  // fields count as in struct tm: years from 1900, months from 0.
  const int64_t as_utc = days_from_civil(t.year + 1900, t.mon + 1, t.mday) * 86400 + t.hour * 3600 +
                         t.min * 60 + t.sec;
  const int64_t minutes = (as_utc - seconds) / 60;  // east of UTC
  // The sign is printed on its own, so hours and minutes are taken from the magnitude: -210
  // minutes gives -03:30.
  const int64_t away = minutes < 0 ? -minutes : minutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year + 1900,
                t.mon + 1, t.mday, t.hour, t.min, t.sec, minutes < 0 ? '-' : '+',
                static_cast<int>(away / 60), static_cast<int>(away % 60));
  return text;
}

std::string format_run_report(const RunAccount& a, const std::vector<std::string>& alerts,
                              int64_t thousandths, int exit_code) {
  JsonLine j;
  j.open_object().key("format").number(1).key("program").text("PELKARO");
  j.key("version").text(PELKARO_VERSION);
  j.key("start").text(iso_8601(a.start_local, a.start_seconds));
  j.key("seconds").thousandths(thousandths);
  j.key("files");
  files_section(j, a);
  j.key("arguments").open_array();
  // Arguments come from the host and may already be UTF-8, unlike the alerts further down, which
  // use the default and are read as code page 437.
  for (const std::string& arg : a.arguments) j.text(arg, TextFrom::kHost);
  j.close_array();
  j.key("dry_run").boolean(a.dry_run).key("check").boolean(a.check).key("undo").boolean(a.undo);
  section(j, "repair", a.repair, [&](const RepairResult& r) { repair_section(j, r); });
  // The callback ignores its parameter and passes the whole account, because this section also
  // needs the archive path and the HEADER stored by the user pass.
  section(j, "messages", a.messages, [&](const MessagesAccount&) { messages_section(j, a); });
  section(j, "users", a.users, [&](const UsersAccount& u) { users_section(j, u); });
  section(j, "findings", a.findings, [&](const HealthCheckFindings&) { check_section(j, a); });
  j.key("alerts").open_array();
  for (const std::string& alert : alerts) j.text(alert);
  j.close_array();
  j.key("exit_code").number(exit_code).close_object();
  // The only raw line break in the record, since those inside texts are escaped; a reader can
  // therefore split the report file by lines.
  return j.str() + "\n";
}

Status append_report_line(FileSystem& fs, const std::string& path, const std::string& line) {
  std::unique_ptr<File> file;
  const Status opening = fs.open(path, OpenMode::kLog, &file);
  if (!opening.ok()) return opening.about(path);
  file->write(line.data(), line.size());
  file->close();
  // The status is asked for after the close and not after the write alone, so that an error met
  // while closing can still be returned.
  return file->status().about(path);
}

}  // namespace pelkaro
