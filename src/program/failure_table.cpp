#include "program/failure_table.h"

#include <string>

#include "base/exit_codes.h"

namespace pelkaro {
namespace {

// The repair and the message phase: the words of each step.

const std::string& file_of(const Failure& f) {
  return f.status.file();
}

// "TEXT, nothing repaired."
void not_repaired(Reporter& report, const std::string& text) {
  report.alert(text + ", nothing repaired.");
}

void repair_no_file_named(const Failure&, const RunOptions&, Reporter& report) {
  not_repaired(report, "No message file given with -m");
}
void open_error(const Failure& f, const RunOptions&, Reporter& report) {
  report.open_error(file_of(f), f.status.reason());
}
void repair_too_large(const Failure& f, const RunOptions&, Reporter& report) {
  not_repaired(report, file_of(f) + " holds more than 32767 records");
}
void repair_read(const Failure& f, const RunOptions&, Reporter& report) {
  not_repaired(report, "Error reading " + report.typed_name(file_of(f)) + ": " + f.status.reason());
}
void repair_chain_runs_to_the_end(const Failure& f, const RunOptions&, Reporter& report) {
  not_repaired(report, "The messages of " + file_of(f) + " run up to record 32767");
}
void repair_no_room_for_a_node(const Failure& f, const RunOptions&, Reporter& report) {
  not_repaired(report, "The first message of " + file_of(f) + " is at record " + f.detail +
                           ", no room for a NODE record");
}
void repair_input_ended(const Failure&, const RunOptions&, Reporter& report) {
  not_repaired(report, "Input ended before an answer");
}
void repair_write(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error writing HEADER and NODE records of", file_of(f), f.status.reason());
}

void msg_no_file_named(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("No message file named (-m): the message phase does not run.");
}
void msg_temp_name_too_long(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Temporary file name for " + file_of(f) +
               " is too long: the message phase does not run.");
}
void msg_temp_not_beside(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Temporary file " + f.detail + " would not lie beside " + file_of(f) +
               ": the message phase does not run.");
}
void msg_too_large(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " holds more than 32767 records: left untouched.");
}
void msg_read(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error reading " + report.typed_name(file_of(f)) + ": " + f.status.reason() +
               "; left untouched.");
}
void msg_inconsistent_header(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Inconsistent header info, repair with -FIX option");
  report.alert(report.typed_name(file_of(f)) + " record 1: " + f.detail +
               ". -fix asks for the node count and the security level, then renumbers.");
}
void no_memory(const Failure& f, const RunOptions&, Reporter& report) {
  report.no_memory(f.status.reason().c_str());
}
void msgs_behind_end(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + ": " + f.status.reason() +
               ": left as it was; repair with -FIX option to take " +
               (f.detail == "1" ? "it" : "them") + " in.");
}
// "...; NAME left as it was (set the clock, then run again)."
void clock_refused(const Failure& f, Reporter& report, const std::string& opening) {
  report.alert(opening + " and " + f.status.reason() + "; " + file_of(f) +
               " left as it was (set the clock, then run again).");
}
void clock_year_implausible(const Failure& f, const RunOptions&, Reporter& report) {
  clock_refused(
      f, report,
      "The clock looks wrong: today is " + f.detail + ", outside the years 1980 to 2079,");
}
void clock_most_dated_after_today(const Failure& f, const RunOptions&, Reporter& report) {
  clock_refused(f, report, "The clock looks wrong: today is " + f.detail);
}
void renumber_needs_four_digits(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(f.detail +
               " msgs would stay: renumbering needs four digits; msg file left untouched.");
}
void msg_temp_in_use(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " is in use by another run: " + f.detail + " left as it was.");
}
void msg_temp_open(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error opening temporary MESSAGES file", file_of(f), f.status.reason());
}
void msg_removed_not_archived(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " left as it was: the removed msgs could not be archived.");
}
void msg_changed_during_run(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " changed during the run: left as it was; run again.");
}
void msg_write_in_place(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error writing " + report.typed_name(file_of(f)) +
               " in place: " + f.status.reason() + "; it may be damaged.");
}
void msg_write_temp(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error writing temporary MESSAGES file: " + f.status.reason() + "; " +
               report.typed_name(file_of(f)) + " left as it was.");
}
void msg_left_for_bak(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " left as it was.");
}
void archive_name_too_long(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("Archive file name too long, nothing archived.");
}
void archive_listing(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason(
      "Error listing " + file_of(f) + " to find " + f.detail + ", nothing archived",
      f.status.reason());
}
void archive_not_beside(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Archive file " + file_of(f) + " would not lie beside " + f.detail +
               ", nothing archived.");
}
void archive_write(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error writing", file_of(f), f.status.reason());
}
void archive_cut_back(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error cutting back", file_of(f), f.status.reason());
}
void archive_no_longer_ours(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " is no longer the archive as this run left it: not cut " +
               "back, the messages this run archived stay in it.");
}
void check_read(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error reading " + report.typed_name(file_of(f)) + ": " + f.status.reason() + ".");
}

struct Row {
  FailedStep step;
  int exit_code;
  void (*report)(const Failure& failure, const RunOptions& options, Reporter& report);
};

// One row per step, in the order of FailedStep.
constexpr Row kRows[] = {
    {FailedStep::kNone, kExitOk, nullptr},

    // The repair and the message phase.
    {FailedStep::kRepairNoFileNamed, kExitDataFailure, repair_no_file_named},
    {FailedStep::kRepairOpen, kExitDataFailure, open_error},
    {FailedStep::kRepairTooLarge, kExitDataFailure, repair_too_large},
    {FailedStep::kRepairRead, kExitDataFailure, repair_read},
    {FailedStep::kRepairChainRunsToTheEnd, kExitDataFailure, repair_chain_runs_to_the_end},
    {FailedStep::kRepairNoRoomForANode, kExitDataFailure, repair_no_room_for_a_node},
    {FailedStep::kRepairInputEnded, kExitDataFailure, repair_input_ended},
    {FailedStep::kRepairWrite, kExitDataFailure, repair_write},
    {FailedStep::kMsgNoFileNamed, kExitDataFailure, msg_no_file_named},
    {FailedStep::kMsgTempNameTooLong, kExitDataFailure, msg_temp_name_too_long},
    {FailedStep::kMsgOpen, kExitDataFailure, open_error},
    {FailedStep::kMsgTempNotBeside, kExitDataFailure, msg_temp_not_beside},
    {FailedStep::kMsgTooLarge, kExitDataFailure, msg_too_large},
    {FailedStep::kMsgRead, kExitDataFailure, msg_read},
    {FailedStep::kMsgInconsistentHeader, kExitInconsistentHeader, msg_inconsistent_header},
    {FailedStep::kMsgNoMemory, kExitBadArgumentOrMemory, no_memory},
    {FailedStep::kMsgsBehindEnd, kExitDataFailure, msgs_behind_end},
    {FailedStep::kClockYearImplausible, kExitDataFailure, clock_year_implausible},
    {FailedStep::kClockMostDatedAfterToday, kExitDataFailure, clock_most_dated_after_today},
    {FailedStep::kRenumberNeedsFourDigits, kExitDataFailure, renumber_needs_four_digits},
    {FailedStep::kMsgOpenInPlace, kExitDataFailure, open_error},
    {FailedStep::kMsgTempInUse, kExitDataFailure, msg_temp_in_use},
    {FailedStep::kMsgTempOpen, kExitDataFailure, msg_temp_open},
    {FailedStep::kMsgRemovedNotArchived, kExitDataFailure, msg_removed_not_archived},
    {FailedStep::kMsgChangedDuringRun, kExitDataFailure, msg_changed_during_run},
    {FailedStep::kMsgWriteInPlace, kExitDataFailure, msg_write_in_place},
    {FailedStep::kMsgWriteTemp, kExitDataFailure, msg_write_temp},
    {FailedStep::kMsgLeftForBak, kExitDataFailure, msg_left_for_bak},
    {FailedStep::kArchiveNameTooLong, kExitDataFailure, archive_name_too_long},
    {FailedStep::kArchiveListing, kExitDataFailure, archive_listing},
    {FailedStep::kArchiveNotBeside, kExitDataFailure, archive_not_beside},
    {FailedStep::kArchiveOpen, kExitDataFailure, open_error},
    {FailedStep::kArchiveNoMemory, kExitDataFailure, no_memory},
    {FailedStep::kArchiveWrite, kExitDataFailure, archive_write},
    {FailedStep::kArchiveCutBack, kExitDataFailure, archive_cut_back},
    {FailedStep::kArchiveNoLongerOurs, kExitDataFailure, archive_no_longer_ours},
    {FailedStep::kCheckMsgRead, kExitDataFailure, check_read},
    {FailedStep::kCheckMsgNoMemory, kExitBadArgumentOrMemory, no_memory},

    // The user pass, the commit of the successors, the locks, -bak and -undo.

};

const Row* row_of(FailedStep step) {
  for (const Row& row : kRows) {
    if (row.step == step) return &row;
  }
  return nullptr;
}

}  // namespace

void report_failure(const Failure& failure, const RunOptions& options, Reporter& report) {
  const Row* row = row_of(failure.step);
  if (row && row->report) row->report(failure, options, report);
}

int exit_code_of(const Failure& failure) {
  const Row* row = row_of(failure.step);
  return row ? row->exit_code : kExitDataFailure;
}

}  // namespace pelkaro
