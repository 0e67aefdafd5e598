#include "purge/message_phase.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/file_names.h"
#include "msgfile/records.h"
#include "msgfile/scan.h"
#include "platform/host_path.h"
#include "purge/rewrite.h"
#include "purge/selection.h"
#include "storage/successor_names.h"

namespace pelkaro {
namespace {

using Outcome = MsgPhaseResult::Outcome;

MsgPhaseResult ended(Outcome outcome, Failure failure = {}) {
  MsgPhaseResult result;
  result.outcome = outcome;
  if (failure.failed()) result.failures.push_back(std::move(failure));
  return result;
}

MsgPhaseResult stopped_short(FailedStep step, Status status, std::string detail = {}) {
  return ended(Outcome::kStoppedShort, Failure{step, std::move(status), std::move(detail)});
}

// The messages behind the HEADER's end: "2 msgs stand behind the HEADER's
// next free record 11", their count in the detail. The record is named as
// the HEADER's "%7u" field holds it: one that wrapped past 32767 is 32768.
Failure msgs_behind_end(const std::string& name, const ScanResult& scan) {
  const bool one = scan.msgs_behind_end == 1;
  const uint16_t next_free = static_cast<uint16_t>(scan.header.next_free_record);
  return Failure{
      FailedStep::kMsgsBehindEnd,
      Status::damaged(name,
                      std::to_string(scan.msgs_behind_end) + (one ? " msg stands" : " msgs stand") +
                          " behind the HEADER's next free record " + std::to_string(next_free)),
      std::to_string(scan.msgs_behind_end)};
}

std::string two_digits(int value) {
  return std::string(value < 10 ? "0" : "") + std::to_string(value);
}

// "12-25-2026".
std::string date_text(const ClockDate& d) {
  return two_digits(d.month) + "-" + two_digits(d.day) + "-" + std::to_string(d.year);
}

// The date field of the message whose header block lies at `offset`, cut
// at a NUL, without trailing blanks; empty when it cannot be read.
std::string stored_date(File& input, int32_t offset) {
  Record rec;
  input.seek(offset);
  if (input.read(rec.data(), rec.size()) != rec.size()) return "";
  const char* field = reinterpret_cast<const char*>(rec.data() + kMsgDateAt);
  std::string date(field, strnlen(field, kMsgDateLength));
  while (!date.empty() && date.back() == ' ') date.pop_back();
  return date;
}

// The refusal of a clock that looks wrong: the year outside the files'
// years, or most messages dated after today, with today's date in its
// detail. None when the phase goes on.
Failure refused_for_the_clock(const MsgPhaseSettings& s, const MsgIndex& index) {
  const int16_t after = dated_after_today(index).count;
  const bool year_ok = clock_year_plausible(s.today_date.year);
  if (year_ok && !most_dated_after_today(after, index.count())) return {};
  return Failure{
      year_ok ? FailedStep::kClockMostDatedAfterToday : FailedStep::kClockYearImplausible,
      Status::refused(*s.msg_file_name, std::to_string(after) + " of " +
                                            std::to_string(index.count()) +
                                            " msgs are dated after it"),
      date_text(s.today_date)};
}

// The '!' lines of removals nobody asked for by name: messages dated after
// today (a clock a little behind, or a board's bad date), and messages
// removed by the count that applies when -mm was not given.
void say_dated_after_today(const MsgPhaseSettings& s, const MsgIndex& index, File& input,
                           Reporter& report) {
  const DatedAfterToday after = dated_after_today(index);
  if (after.count == 0) return;
  report.alert("Removing " + std::to_string(after.count) + (after.count == 1 ? " msg" : " msgs") +
               " dated after today (" + date_text(s.today_date) + "), the newest dated " +
               stored_date(input, index[after.newest].file_offset) + ".");
}

// The console lines of the selection, formatted from the fates it gave:
// "Msg 00012 by date" for each message that goes by its date (`by_date`),
// else "Msg 00012 by amount" for each one beyond the count. Drawn on a
// terminal only: elsewhere the index is not gone through.
void show_removals(const MsgIndex& index, bool by_date, bool quiet, Reporter& report) {
  const bool drawn = !quiet && report.progress().drawn();
  for (size_t i = 0; drawn && i < index.count(); ++i) {
    const MsgIndexEntry& e = index[i];
    const bool dated = e.fate == MsgFate::kTooOld || e.fate == MsgFate::kDatedAfterToday;
    if (by_date ? dated : e.fate == MsgFate::kBeyondCount) {
      report.progress().count("  Msg ", e.number, by_date ? " by date" : " by amount");
    }
  }
  report.progress().end();
}

// The console lines of the renumbering: "Renumber 00004 -> 00001" for each
// message that stays, or one line with -q; on a terminal only.
void show_renumbering(const MsgIndex& index, bool quiet, Reporter& report) {
  if (quiet) report.progress().begin("  Renumbering msgs");
  const bool drawn = !quiet && report.progress().drawn();
  for (size_t i = 0; drawn && i < index.count(); ++i) {
    const MsgIndexEntry& e = index[i];
    if (e.goes()) continue;
    report.progress().count("  Renumber ", e.number, " -> ", e.new_number);
  }
  report.progress().end();
}

// What the phase decided about each message, the removed ones with the
// fields of their header blocks read from `input`, killed and active ones
// merged in chain order (the chain runs forward through the file).
void record_decisions(const MsgIndex& index, File& input, MsgPhaseRecord& record) {
  const IndexTable& killed = index.killed();
  size_t going = killed.count();
  for (size_t i = 0; i < index.count(); ++i) going += index[i].goes();
  record.removed.reserve(going);
  record.kept.reserve(index.count() - (going - killed.count()));
  size_t k = 0;
  auto add_removed = [&](const MsgIndexEntry& e) {
    RemovedMsg& msg = record.removed.emplace_back();
    msg.number = e.number;
    msg.reason = e.fate;
    Record rec;
    input.seek(e.file_offset);
    if (input.read(rec.data(), rec.size()) != rec.size()) return;
    std::copy_n(rec.data() + kMsgDateAt, msg.date.size(), msg.date.begin());
    std::copy_n(rec.data() + kFromNameAt, msg.from.size(), msg.from.begin());
    std::copy_n(rec.data() + kSubjectAt, msg.subject.size(), msg.subject.begin());
  };
  for (size_t i = 0; i < index.count(); ++i) {
    const MsgIndexEntry& e = index[i];
    for (; k < killed.count() && killed[k].file_offset < e.file_offset; ++k) add_removed(killed[k]);
    if (e.goes()) {
      add_removed(e);
    } else {
      record.kept.push_back({e.number, e.new_number});
    }
  }
  for (; k < killed.count(); ++k) add_removed(killed[k]);
}

void say_default_count(const MsgPhaseSettings& s, const CountRemoval& removal, Reporter& report) {
  if (s.max_msgs_given || removal.removed == 0) return;
  report.alert(std::to_string(removal.removed) + (removal.removed == 1 ? " msg" : " msgs") +
               " removed by count (" + five_digits(removal.first_number) +
               (removal.removed == 1 ? "" : " to " + five_digits(removal.last_number)) +
               "): no -mm given, so the default -mm " + std::to_string(s.max_msgs) + " applied.");
}

}  // namespace

bool clock_year_plausible(int year) {
  return year >= 1980 && year <= 2079;
}

std::string wrong_clock_text(const ClockDate& today) {
  return "The clock looks wrong: today is " + date_text(today) + ", outside the years 1980 to 2079";
}

namespace {

// The plan of the rewrite and the open message file, or the result of a
// phase that does not start.
std::optional<MsgPhaseResult> open_message_file(const MsgPhaseSettings& s, FileSystem& fs,
                                                RewritePlan& plan, std::unique_ptr<File>& input) {
  const std::string& name = *s.msg_file_name;
  const std::optional<SuccessorNames> names = successor_names(fs, name, s.work_dir, ".$$M");
  if (!names) {
    return ended(Outcome::kNotStarted,
                 Failure{FailedStep::kMsgTempNameTooLong,
                         Status::bad_argument(name, "the temporary file's name is too long"),
                         {}});
  }
  plan.name = name;
  plan.temp_name = names->temp_name;
  plan.msg_path = names->target;
  plan.temp_path = names->temp_path;
  plan.beside = names->beside_path;
  plan.renumber = s.renumber;
  plan.quiet = s.quiet;
  plan.sync = !s.users_follow || !s.renumber;
  const Status opening = fs.open(plan.msg_path, OpenMode::kRead, &input);
  if (!opening.ok()) {
    return ended(Outcome::kNotStarted,
                 Failure{FailedStep::kMsgOpen, Status::io_error(name, opening.reason()), {}});
  }
  if (!names->lies_beside) {
    return ended(Outcome::kNotStarted,
                 Failure{FailedStep::kMsgTempNotBeside,
                         Status::refused(name, "the temporary file would lie elsewhere"),
                         names->beside_name});
  }
  plan.read_as = input->identity();
  const int64_t length = input->size();
  if (length >= 0 && whole_records(length) > kMaxRecords) {
    return stopped_short(FailedStep::kMsgTooLarge,
                         Status::refused(name, "more than 32767 records"));
  }
  return std::nullopt;
}

// The scan, and the refusals it and the clock call for; none when the phase
// goes on.
std::optional<MsgPhaseResult> scanned(const MsgPhaseSettings& s, File& input, Platform& platform,
                                      Reporter& report, MsgIndex& index, ScanResult& scan) {
  const std::string& name = *s.msg_file_name;
  scan = scan_message_file(input, name, s.today, s.quiet, report, platform.alloc, index);
  if (scan.failure.failed()) return ended(Outcome::kStoppedShort, scan.failure);
  if (scan.msgs_behind_end > 0) {
    // A rewrite copies the chain only up to next_free_record: the messages
    // behind it would be gone. The repair walks the chain to the file's
    // end and takes them in.
    input.close();
    return ended(Outcome::kStoppedShort, msgs_behind_end(name, scan));
  }
  if (Failure refusal = refused_for_the_clock(s, index); refusal.failed()) {
    input.close();
    return ended(Outcome::kStoppedShort, std::move(refusal));
  }
  if (scan.headers_found != 0) return std::nullopt;
  input.close();
  report.progress().end();
  report.report("Msgfile is empty.", true, LogLevel::kSummary);
  MsgPhaseResult result = ended(Outcome::kNothingToDo);
  result.record.mends = scan.mends;
  return result;
}

// The selection, said as it goes, and the renumbering; none when a rewrite
// follows.
std::optional<MsgPhaseResult> selected(const MsgPhaseSettings& s, File& input, Reporter& report,
                                       MsgIndex& index, const ScanResult& scan, RewritePlan& plan) {
  say_dated_after_today(s, index, input, report);
  plan.counts = remove_by_age(index, s.max_msg_age);
  show_removals(index, true, s.quiet, report);
  const CountRemoval by_count = remove_by_count(index, s.max_msgs, plan.counts);
  show_removals(index, false, s.quiet, report);
  say_default_count(s, by_count, report);
  if (scan.killed_count == 0 && !scan.link_repaired && plan.counts.deleted == 0 && !s.renumber) {
    report.report(
        format_report("Msgs: 00000 deleted, %05d active.", static_cast<int>(index.count())), true,
        LogLevel::kSummary);
    MsgPhaseResult result = ended(Outcome::kNothingToDo);
    record_decisions(index, input, result.record);
    result.record.mends = scan.mends;
    input.close();
    return result;
  }
  if (!s.renumber) return std::nullopt;
  renumber_messages(index);
  show_renumbering(index, s.quiet, report);
  if (plan.counts.active <= kHighestNewNumber) return std::nullopt;
  input.close();
  return stopped_short(FailedStep::kRenumberNeedsFourDigits,
                       Status::refused(*s.msg_file_name, "renumbering needs four digits"),
                       std::to_string(plan.counts.active));
}

// The phase's result from the rewrite's. A message file that could not be
// opened for writing in place was not touched: the phase did not start.
void take_rewrite(RewriteResult rewrite, const RewritePlan& plan, MsgPhaseResult& result) {
  result.archived = rewrite.archived;
  result.failures = std::move(rewrite.failures);
  if (!result.failures.empty()) {
    const bool opened = result.failures.front().step != FailedStep::kMsgOpenInPlace;
    result.outcome = opened ? Outcome::kStoppedShort : Outcome::kNotStarted;
    return;
  }
  result.record.header_stored = rewrite.stored;
  result.renumbered = plan.renumber;
  result.outcome = plan.in_place ? Outcome::kRewritten : Outcome::kStaged;
  result.staged = std::move(rewrite.staged);
}

}  // namespace

MsgPhaseResult purge_messages(const MsgPhaseSettings& s, Platform& platform, Reporter& report,
                              MsgIndex& index) {
  if (!s.msg_file_name) {
    return ended(Outcome::kNotStarted,
                 Failure{FailedStep::kMsgNoFileNamed,
                         Status::bad_argument("", "no message file named with -m"),
                         {}});
  }
  report.report("Processing " + *s.msg_file_name + ".", true, LogLevel::kDetail);
  RewritePlan plan;
  std::unique_ptr<File> input;
  if (auto ended = open_message_file(s, platform.fs, plan, input)) return std::move(*ended);
  ScanResult scan;
  if (auto ended = scanned(s, *input, platform, report, index, scan)) return std::move(*ended);
  if (auto ended = selected(s, *input, report, index, scan, plan)) return std::move(*ended);
  // A broken chain was mended in the index only: writing in place over it
  // could overwrite messages not yet read, so it goes through the temporary file.
  plan.in_place = s.pack_in_place && !scan.link_repaired;
  plan.archive = s.save_old && plan.counts.deleted != 0;
  plan.header = scan.header;
  MsgPhaseResult result;
  record_decisions(index, *input, result.record);
  result.record.mends = scan.mends;
  result.record.header_read = scan.header;
  take_rewrite(rewrite_message_file(*input, plan, index, platform, report), plan, result);
  return result;
}

}  // namespace pelkaro
