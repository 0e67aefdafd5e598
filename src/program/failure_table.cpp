/*
 * Turns a failed step into what the sysop reads and into the process's exit code, both from one
 * table keyed by the step. A phase hands back a Failure holding the step, a Status (file and
 * reason) and a free detail text; report_failure finds the step's row and calls its function,
 * which puts these together into a sentence for the Reporter, and exit_code_of reads the code from
 * the same row. The two calls don't depend on each other or on their order, and nothing is kept
 * between them. What the file and the detail mean differs from row to row, so a step's producer
 * and its wording function must change together.
 */
#include "program/failure_table.h"

#include <string>

#include "base/exit_codes.h"
#include "base/safe_text.h"
#include "msgfile/header.h"

namespace pelkaro {
namespace {

// Usually the name of the file at fault, but the rows also put other things here: a directory in
// say_not_listed, the typed value in say_bad_value. Look at the row before relying on it.
const std::string& file_of(const Failure& f) {
  return f.status.file();
}

// The repair and the message phase: the words of each step.

// "TEXT, nothing repaired."
void not_repaired(Reporter& report, const std::string& text) {
  // The text comes without closing punctuation, as the ending is added here: "Input ended before
  // an answer" becomes "Input ended before an answer, nothing repaired."
  report.alert(text + ", nothing repaired.");
}

void repair_no_file_named(const Failure&, const RunOptions&, Reporter& report) {
  not_repaired(report, "No message file given with -m");
}
// Shared by the open failures of the repair, the message phase, the archive, the user pass and the
// check, so the words must not name a phase.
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
// The detail is the record number already turned into text: with "2" the line reads "is at record
// 2, no room for a NODE record".
void repair_no_room_for_a_node(const Failure& f, const RunOptions&, Reporter& report) {
  not_repaired(report, "The first message of " + file_of(f) + " is at record " + f.detail +
                           ", no room for a NODE record");
}
void repair_input_ended(const Failure&, const RunOptions&, Reporter& report) {
  not_repaired(report, "Input ended before an answer");
}
// Does not go through not_repaired: a write that failed may have got part of the way, so "nothing
// repaired" could not be promised here.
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
// The file is the data file and the detail is the temporary name; archive_not_beside has the
// opposite order, with the new file's name in the Status.
void msg_temp_not_beside(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Temporary file " + f.detail + " would not lie beside " + file_of(f) +
               ": the message phase does not run.");
}
// Also the row of the user pass when the message file is too large for it, so the text speaks of
// the file alone and names no phase.
void msg_too_large(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " holds more than 32767 records: left untouched.");
}
void msg_read(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error reading " + report.typed_name(file_of(f)) + ": " + f.status.reason() +
               "; left untouched.");
}
// Two alerts: the first is the same sentence check_header_inconsistent says, the second adds where
// and what, with the detail naming the mismatch in record 1. The user pass shares it, and both
// rows exit with kExitInconsistentHeader rather than the general data failure.
void msg_inconsistent_header(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Inconsistent header info, repair with -FIX option");
  report.alert(report.typed_name(file_of(f)) + " record 1: " + f.detail +
               ". -fix asks for the node count and the security level, then renumbers.");
}
// The reason goes on as a C string and is the only part of the failure used. The exit code is the
// row's affair: the archive's row gives kExitDataFailure, while the other rows with this function
// give kExitBadArgumentOrMemory.
void no_memory(const Failure& f, const RunOptions&, Reporter& report) {
  report.no_memory(f.status.reason().c_str());
}
// The detail is the count of messages as text and serves only to choose the pronoun: exactly "1"
// gives "take it in", while "3" or an empty detail gives "take them in". The count the sysop reads
// has to be in the reason.
void msgs_behind_end(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + ": " + f.status.reason() +
               ": left as it was; repair with -FIX option to take " +
               (f.detail == "1" ? "it" : "them") + " in.");
}
// "...; NAME left as it was (set the clock, then run again)."
void clock_refused(const Failure& f, Reporter& report, const std::string& opening) {
  // Joins the opening to the reason with " and ", so the reason must read on as the second half of
  // a sentence and carry no full stop of its own.
  report.alert(opening + " and " + f.status.reason() + "; " + file_of(f) +
               " left as it was (set the clock, then run again).");
}
void clock_year_implausible(const Failure& f, const RunOptions&, Reporter& report) {
  // The opening ends in a comma on purpose, to close the clause about the years before " and "
  // follows: "today is D, outside the years 1980 to 2079, and REASON; FILE left as it was".
  clock_refused(
      f, report,
      "The clock looks wrong: today is " + f.detail + ", outside the years 1980 to 2079,");
}
void clock_most_dated_after_today(const Failure& f, const RunOptions&, Reporter& report) {
  clock_refused(f, report, "The clock looks wrong: today is " + f.detail);
}
// The detail is the number of messages that would stay, as text. The file is not named, only
// called the msg file.
void renumber_needs_four_digits(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(f.detail +
               " msgs would stay: renumbering needs four digits; msg file left untouched.");
}
// The file is the one another run holds and the detail is the one spared because of it; say_in_use
// needs no detail, since there both are the same file. The message phase and the user pass share
// this row function.
void temp_in_use(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " is in use by another run: " + f.detail + " left as it was.");
}
void msg_temp_open(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error opening temporary MESSAGES file", file_of(f), f.status.reason());
}
// States only the outcome for the message file and shows no reason; what went wrong with the
// archive has wording functions of its own below.
void msg_removed_not_archived(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " left as it was: the removed msgs could not be archived.");
}
// Serves the message phase and the commit, and is the first half of say_changed_left_both, so a
// change of wording here shows in all three.
void changed_during_run(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " changed during the run: left as it was; run again.");
}
// Writing in place overwrites the only copy, so a failure part way can leave old and new records
// mixed; hence the warning of damage.
void msg_write_in_place(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error writing " + report.typed_name(file_of(f)) +
               " in place: " + f.status.reason() + "; it may be damaged.");
}
// The reason belongs to the temporary file, while the Status names the data file, which was not
// touched and so is reported as left as it was. Compare msg_write_in_place, which can't say that.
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
// The Status holds the directory that was listed and the detail the name looked for in it. The
// reason is handed over separately, so the text ends without a full stop.
void archive_listing(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason(
      "Error listing " + file_of(f) + " to find " + f.detail + ", nothing archived",
      f.status.reason());
}
void archive_not_beside(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Archive file " + file_of(f) + " would not lie beside " + f.detail +
               ", nothing archived.");
}
// Used for the archive and for a kept file of -bak alike; only the file name tells the sysop which
// of them failed.
void error_writing(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error writing", file_of(f), f.status.reason());
}
void archive_cut_back(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error cutting back", file_of(f), f.status.reason());
}
// Cutting back means shortening the file to an earlier length, which could take away what someone
// else has put there since. The run therefore leaves the file alone and says that its own messages
// remain in it.
void archive_no_longer_ours(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " is no longer the archive as this run left it: not cut " +
               "back, the messages this run archived stay in it.");
}
// Unlike msg_read it doesn't add that the file was left untouched. The check uses it for the
// message file and the users file alike.
void check_read(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error reading " + report.typed_name(file_of(f)) + ": " + f.status.reason() + ".");
}

// The rows of the user pass, the commit, the locks, -bak and -undo.

// "WHAT FILE: REASON." with the file as the sysop typed it; the reason is
// always there, even when the host gave none.
void say_error(const char* what, const Failure& f, Reporter& report) {
  // The first operand must be made a std::string, because two C strings can't be joined with +.
  report.alert(std::string(what) + " " + report.typed_name(file_of(f)) + ": " + f.status.reason() +
               ".");
}

void say_not_named(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("No users file given: -ku needs -u.");
}
void say_msg_not_named(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("No message file given: -ku needs -m.");
}
void say_temp_name_too_long(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("Temporary USERS file name too long.");
}
// The users file itself has no fault here: it is held back because the message file stayed old,
// and last-read pointers moved to new numbers would not fit it.
void say_held_back(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " left as it was: the message file was not rewritten.");
}
// Here the detail is the complete opening of the sentence and the Status reason is not shown,
// unlike clock_refused, which builds its sentence from an opening and the reason.
void say_wrong_clock(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(f.detail + "; " + file_of(f) + " left as it was (set the clock, then run again).");
}
void say_read(const Failure& f, const RunOptions&, Reporter& report) {
  say_error("Error reading", f, report);
}
// The limit is one record lower than in the message file's wording: exactly 32767 records are too
// many here, while msg_too_large speaks of more than 32767.
void say_users_too_large(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " holds 32767 or more records: left as it is.");
}
void say_temp_not_beside(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Temporary file " + f.detail + " would not lie beside " + file_of(f) +
               ": left as it is.");
}
void say_temp_open(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error opening temporary USERS file", file_of(f), f.status.reason());
}
void say_full(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("Userfile too full.");
}
void say_temp_write(const Failure& f, const RunOptions&, Reporter& report) {
  say_error("Error writing temporary USERS file", f, report);
}
void say_write(const Failure& f, const RunOptions&, Reporter& report) {
  say_error("Error writing", f, report);
}
// Two lines, the cause first and then the state of the file, so that the sysop need not infer from
// the error whether the old file still stands.
void say_not_replaced(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error replacing", file_of(f), f.status.reason());
  report.alert(file_of(f) + " left as it was.");
}
// The replacement has happened, so the words must not say "left as it was"; only its survival of a
// crash is in doubt. The exit code is still that of a data failure.
void say_not_durable(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason(
      report.typed_name(file_of(f)) + " replaced, but perhaps not yet safely on disk",
      f.status.reason());
}
// The file is left with a count that does not match the users file that stayed, since the HEADER
// was written before the step that failed.
void say_header_not_put_back(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason(report.typed_name(file_of(f)) +
                               " keeps the new user count in its HEADER record: the old "
                               "one cannot be put back",
                           f.status.reason());
}
// The Status names the file that changed and the detail the other one of the pair, which is held
// back with it so that both stay of the same age.
void say_changed_left_both(const Failure& f, const RunOptions& o, Reporter& report) {
  changed_during_run(f, o, report);
  report.alert(f.detail + " left as it was.");
}
void say_not_replaced_left_both(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error replacing", file_of(f), f.status.reason());
  report.alert(file_of(f) + " and " + f.detail + " left as they were.");
}
// The message file is already the renumbered one, so the old users file no longer fits it, yet
// replacing it would lose what was changed during the run. The detail is the name of the new file
// left waiting. The message file's name is optional in the options, hence value_or, which leaves a
// gap in the text when unset.
void say_users_changed_waiting(const Failure& f, const RunOptions& o, Reporter& report) {
  report.alert(file_of(f) + " changed during the run after " + o.msg_file_name.value_or("") +
               " was renumbered: the new one waits beside it (" + f.detail +
               "); the sysop must decide.");
}
// The users file did not change here, so a later run can finish by itself. The command line is
// spelled out because the record is tied to its file names: a run with other -m or -u names gets
// the refusal of earlier_placements.cpp instead.
void say_users_waiting(const Failure& f, const RunOptions& o, Reporter& report) {
  const std::string& users = file_of(f);
  const std::string msg = o.msg_file_name.value_or("");
  report.file_error("Error replacing", users, f.status.reason());
  report.alert(users + " left as it was for now: the next run with -m " + msg + " -u " + users +
               " puts the new one in place.");
}
void say_record_not_deleted(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error deleting", file_of(f), f.status.reason());
}
// Takes both names from the options and nothing from the failure, so what the producer puts into
// the Status is not seen by the sysop.
void say_dropped(const Failure&, const RunOptions& o, Reporter& report) {
  report.alert(o.msg_file_name.value_or("") + " and " + o.user_file_name.value_or("") +
               " left as they were.");
}
void say_not_listed(const Failure& f, const RunOptions&, Reporter& report) {
  const std::string& dir = file_of(f);
  // A bare "." would be easy to overlook in the sentence, so it is put into words: "Error listing
  // the current directory to find X". Other directories are shown as they are.
  report.alert_with_reason(
      "Error listing " + (dir == "." ? "the current directory" : dir) + " to find " + f.detail,
      f.status.reason());
}
void say_in_use(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " is in use by another run: left as it was.");
}
// Apart from say_in_use because no other run is known to hold the file: the locking itself failed,
// and the reason says how.
void say_not_locked(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(file_of(f) + " cannot be locked (" + f.status.reason() + "): left as it was.");
}
void say_same_file(const Failure&, const RunOptions& o, Reporter& report) {
  report.alert(o.msg_file_name.value_or("") + " and " + o.user_file_name.value_or("") +
               " are the same file: one message file and one users file are needed.");
}
// The detail is the sentence built by refusal() in earlier_placements.cpp, without a full stop,
// and the file is the record. In a dry run it reads "Would refuse: R is not trusted: WHY; nothing
// placed or deleted, R left as it is ...".
void say_placements_refused(const Failure& f, const RunOptions& o, Reporter& report) {
  report.alert((o.dry_run ? "Would refuse: " : "") + f.detail + "; nothing placed or deleted, " +
               file_of(f) +
               " left as it is: the sysop must decide (deleting it keeps the files as "
               "they are).");
}
// The detail holds the data files' names already joined, such as "A and B". The Status names the
// record, which this text does not show.
void say_placements_failed(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason("The placement of " + f.detail +
                               " that an earlier run left unfinished cannot be finished now",
                           f.status.reason());
}
void say_not_kept(const Failure& f, const RunOptions&, Reporter& report) {
  report.file_error("Error keeping", file_of(f), f.status.reason());
}
void say_kept_names_too_long(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("The names of the generation to keep (-bak) are too long.");
}
void say_undo_not_finished(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason("The undo that an earlier run left unfinished cannot be finished now",
                           f.status.reason());
}
// A plain C string, so one operand next to it must be a std::string: say_no_generation wraps its
// literal for that reason, while the functions after it join a std::string directly.
constexpr const char* kNothingPutBack = "-undo: nothing put back, ";
void say_no_generation(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(kNothingPutBack + std::string("no generation is kept (") + file_of(f) + ").");
}
void say_undo_refused(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(kNothingPutBack + file_of(f) + " is not trusted: " + f.status.reason() + ".");
}
void say_undo_not_ours(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(kNothingPutBack + file_of(f) + " names other files than this run's -m and -u.");
}
void say_undo_changed(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(kNothingPutBack + f.detail + " changed since the last -bak run.");
}
// The detail is what could not be put back. The file in brackets is what stays behind, so that the
// next run can take the undo up again.
void say_undo_not_put_back(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason(
      "-undo: " + f.detail + " cannot be put back now (" + file_of(f) + " stays for the next run)",
      f.status.reason());
}
// The undo did take place, and as with say_not_durable only its safety on disk is open; the row
// still gives a failing exit code.
void say_undo_not_durable(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert_with_reason("-undo: " + f.detail + " put back, but perhaps not yet safely on disk",
                           f.status.reason());
}
void say_no_option(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert(f.detail + " is no option: nothing done (pelkaro -h lists the options).");
}
// The Status is used in its own way here: its file is the value as typed and its reason the kind
// of value wanted. With file "x", detail S and reason "a number" the line reads: Bad value "x" for
// switch "S": a number is needed.
void say_bad_value(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Bad value \"" + file_of(f) + "\" for switch \"" + f.detail +
               "\": " + f.status.reason() + " is needed.");
}
// The console's line only, as the run has always said it: no log line.
void say_missing_value(const Failure& f, const RunOptions&, Reporter& report) {
  // The text goes out through show_failure and brings its own line breaks, one of them in the
  // middle of the sentence; the texts given to alert contain none.
  report.show_failure("Bad argument for switch \"" + f.detail + "\"\n, please perform RTFM\n");
}

// The activity log and the run's record.

// The console's line only: the log it would go to is the one that failed.
void say_log_not_opened(const Failure& f, const RunOptions&, Reporter& report) {
  report.show_failure("\n!Cannot open logfile " + safe_text(file_of(f)) + ": " + f.status.reason() +
                      ".\n");
}
void say_report_not_written(const Failure& f, const RunOptions&, Reporter& report) {
  report.alert("Error writing report " + file_of(f) + ": " + f.status.reason() + ".");
}

// The health check: the HEADER's line alone, its findings said before it.
void check_no_msg_file(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("No message file given: -check needs -m.");
}
// Must stay word for word the first line of msg_inconsistent_header, so that the check and a run
// describe the same state alike.
void check_header_inconsistent(const Failure&, const RunOptions&, Reporter& report) {
  report.alert("Inconsistent header info, repair with -FIX option");
}

// One step with its exit code and the function that words it. A null function means that nothing
// is said here, either because nothing failed or because it was said elsewhere; the exit code
// counts all the same.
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
    {FailedStep::kMsgTempInUse, kExitDataFailure, temp_in_use},
    {FailedStep::kMsgTempOpen, kExitDataFailure, msg_temp_open},
    {FailedStep::kMsgRemovedNotArchived, kExitDataFailure, msg_removed_not_archived},
    {FailedStep::kMsgChangedDuringRun, kExitDataFailure, changed_during_run},
    {FailedStep::kMsgWriteInPlace, kExitDataFailure, msg_write_in_place},
    {FailedStep::kMsgWriteTemp, kExitDataFailure, msg_write_temp},
    {FailedStep::kMsgLeftForBak, kExitDataFailure, msg_left_for_bak},
    {FailedStep::kArchiveNameTooLong, kExitDataFailure, archive_name_too_long},
    {FailedStep::kArchiveListing, kExitDataFailure, archive_listing},
    {FailedStep::kArchiveNotBeside, kExitDataFailure, archive_not_beside},
    {FailedStep::kArchiveOpen, kExitDataFailure, open_error},
    {FailedStep::kArchiveNoMemory, kExitDataFailure, no_memory},
    {FailedStep::kArchiveWrite, kExitDataFailure, error_writing},
    {FailedStep::kArchiveCutBack, kExitDataFailure, archive_cut_back},
    {FailedStep::kArchiveNoLongerOurs, kExitDataFailure, archive_no_longer_ours},
    {FailedStep::kCheckMsgRead, kExitDataFailure, check_read},
    {FailedStep::kCheckMsgNoMemory, kExitBadArgumentOrMemory, no_memory},

    // The user pass, the commit of the successors, the locks, -bak and -undo.
    {FailedStep::kUsersFileNotNamed, kExitDataFailure, say_not_named},
    {FailedStep::kMsgFileNotNamedForUsers, kExitDataFailure, say_msg_not_named},
    {FailedStep::kUsersTempNameTooLong, kExitDataFailure, say_temp_name_too_long},
    {FailedStep::kUserPassOpen, kExitDataFailure, open_error},
    {FailedStep::kUsersHeldBack, kExitDataFailure, say_held_back},
    {FailedStep::kUsersWrongClock, kExitDataFailure, say_wrong_clock},
    {FailedStep::kUserPassRead, kExitDataFailure, say_read},
    {FailedStep::kUsersFileTooLarge, kExitDataFailure, say_users_too_large},
    {FailedStep::kUsersTempNotBeside, kExitDataFailure, say_temp_not_beside},
    {FailedStep::kUsersTempInUse, kExitDataFailure, temp_in_use},
    {FailedStep::kUsersTempOpen, kExitDataFailure, say_temp_open},
    {FailedStep::kUsersFileFull, kExitDataFailure, say_full},
    {FailedStep::kUsersTempWrite, kExitDataFailure, say_temp_write},
    {FailedStep::kUsersMsgFileTooLarge, kExitDataFailure, msg_too_large},
    {FailedStep::kUsersHeaderInconsistent, kExitInconsistentHeader, msg_inconsistent_header},
    {FailedStep::kFileChanged, kExitDataFailure, changed_during_run},
    {FailedStep::kUserPassWrite, kExitDataFailure, say_write},
    {FailedStep::kReplaceFailed, kExitDataFailure, say_not_replaced},
    {FailedStep::kNotDurable, kExitDataFailure, say_not_durable},
    {FailedStep::kHeaderNotPutBack, kExitDataFailure, say_header_not_put_back},
    {FailedStep::kChangedLeftBoth, kExitDataFailure, say_changed_left_both},
    {FailedStep::kReplaceFailedLeftBoth, kExitDataFailure, say_not_replaced_left_both},
    {FailedStep::kUsersChangedAfterRenumbering, kExitDataFailure, say_users_changed_waiting},
    {FailedStep::kUsersReplaceFailedWaiting, kExitDataFailure, say_users_waiting},
    {FailedStep::kRecordNotDeleted, kExitDataFailure, say_record_not_deleted},
    {FailedStep::kUserPassDropped, kExitDataFailure, say_dropped},
    {FailedStep::kDirectoryNotListed, kExitDataFailure, say_not_listed},
    {FailedStep::kDataFileInUse, kExitDataFailure, say_in_use},
    {FailedStep::kDataFileNotLocked, kExitDataFailure, say_not_locked},
    {FailedStep::kSameDataFile, kExitBadArgumentOrMemory, say_same_file},
    {FailedStep::kNoMemoryForTable, kExitBadArgumentOrMemory, no_memory},
    {FailedStep::kEarlierPlacementsRefused, kExitDataFailure, say_placements_refused},
    {FailedStep::kEarlierPlacementsFailed, kExitDataFailure, say_placements_failed},
    // The decision line of the drop said it.
    {FailedStep::kEarlierPlacementsMixed, kExitDataFailure, nullptr},
    {FailedStep::kKeepFailed, kExitDataFailure, say_not_kept},
    {FailedStep::kKeptFileWrite, kExitDataFailure, error_writing},
    {FailedStep::kGenerationNamesTooLong, kExitDataFailure, say_kept_names_too_long},
    {FailedStep::kUndoInterruptedFailed, kExitDataFailure, say_undo_not_finished},
    {FailedStep::kUndoNoGeneration, kExitDataFailure, say_no_generation},
    {FailedStep::kUndoRefused, kExitDataFailure, say_undo_refused},
    {FailedStep::kUndoNotOurs, kExitDataFailure, say_undo_not_ours},
    {FailedStep::kUndoChanged, kExitDataFailure, say_undo_changed},
    {FailedStep::kUndoNotPutBack, kExitDataFailure, say_undo_not_put_back},
    {FailedStep::kUndoNotDurable, kExitDataFailure, say_undo_not_durable},
    {FailedStep::kNoOption, kExitBadArgumentOrMemory, say_no_option},
    {FailedStep::kBadValue, kExitBadArgumentOrMemory, say_bad_value},
    {FailedStep::kMissingValue, kExitBadArgumentOrMemory, say_missing_value},

    // The activity log and the run's record.
    {FailedStep::kLogNotOpened, kExitDataFailure, say_log_not_opened},
    {FailedStep::kReportNotWritten, kExitDataFailure, say_report_not_written},
    // The Reporter said it when the log could not be opened or written.
    {FailedStep::kLogLost, kExitDataFailure, nullptr},

    // -check's users file: the words of the message file's.
    {FailedStep::kCheckUsersRead, kExitDataFailure, check_read},
    {FailedStep::kCheckUsersNoMemory, kExitBadArgumentOrMemory, no_memory},

    // The health check.
    {FailedStep::kCheckNoMsgFile, kExitDataFailure, check_no_msg_file},
    {FailedStep::kCheckOpen, kExitDataFailure, open_error},
    {FailedStep::kCheckHeaderInconsistent, kExitInconsistentHeader, check_header_inconsistent},
};

// Searches by the step's value, so a row's place in the table has no effect on the result and the
// first of two rows with the same step would win. The pointer leads into the constant table and
// stays valid for the whole run.
const Row* row_of(FailedStep step) {
  for (const Row& row : kRows) {
    if (row.step == step) return &row;
  }
  // A step without a row still compiles and ends here, so adding a FailedStep means adding its row
  // by hand; both callers have to cope with null.
  return nullptr;
}

}  // namespace

// Says nothing for kNone, for a row without a function and for a step without a row. A caller can
// thus pass a Failure on without asking first whether anything failed, but silence is no proof of
// success: kLogLost is silent and still has a failing exit code.
void report_failure(const Failure& failure, const RunOptions& options, Reporter& report) {
  const Row* row = row_of(failure.step);
  if (row && row->report) row->report(failure, options, report);
}

int exit_code_of(const Failure& failure) {
  const Row* row = row_of(failure.step);
  // A step missing from the table counts as a data failure, so that a forgotten row can't make a
  // failed run look successful to a calling script. kNone has its own row and gives kExitOk.
  return row ? row->exit_code : kExitDataFailure;
}

}  // namespace pelkaro
