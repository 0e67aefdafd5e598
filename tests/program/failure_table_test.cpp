// The rows of the program's table of failures for the user pass, the commit,
// the locks and the earlier placements: each step gives the Alert lines the
// run has always given for it, and its exit code.
#include "program/failure_table.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exit_codes.h"
#include "program/run_sequence.h"
#include "support/case_names.h"
#include "testing/fixed_clock.h"
#include "testing/scripted_console.h"

namespace pelkaro {
namespace {

// The message file's name as the options and failures carry it. The test registers a lower-case
// typed form, so "/bbs/tennism.def" in an expected line means the step shows the typed name, and
// this spelling means it shows the carried one.
constexpr const char* kMsg = "/BBS/TENNISM.DEF";
// The users file, registered in the same way. A single failure can show both forms: not_replaced
// says "Error replacing /bbs/tennisu.def" and then "/BBS/TENNISU.DEF left as it was".
constexpr const char* kUsers = "/BBS/TENNISU.DEF";
// Names no command line typed: shown as they are.
constexpr const char* kTemp = "/WORK/PELKARO.$$U";
// Lies in another directory than the two data files, so no typed directory applies to it and its
// expected spelling is the same in each row that shows it.
constexpr const char* kRecord = "/WORK/TENNISM.$$I";

// One failure, the options it is reported under and the expected outcome. The type and the helper
// below share their names with ones in the message phase's tests; the unnamed namespace keeps the
// two sets apart when both are linked into one program.
struct RowCase {
  // Becomes part of a test name, for which gtest wants letters, digits and underscores, unique
  // within one instantiation. "open" can therefore stand in two groups, but not twice in the same
  // one.
  std::string name;
  Failure failure;
  // Copied into the run's options. It is true in one row, placements_refused_dry, where the line
  // opens with "Would refuse:" before the reason.
  bool dry_run;
  // Compared as a whole, newlines included. An empty string is a real expectation:
  // placements_mixed must print nothing and still give its exit code.
  std::string alerts;  // standard error, every line
  int exit_code;
};

// The detail stays empty for steps that can form their lines from the status and the options.
// Where it is given, its meaning belongs to the step, so a row must fill it the way the step reads
// it.
Failure at(FailedStep step, Status status, std::string detail = {}) {
  return Failure{step, std::move(status), std::move(detail)};
}

class FailureRow : public testing::TestWithParam<RowCase> {};

// Runs one row from start to finish: sets up the reporter and the options as a run would have
// them, reports the failure once, then checks the alerts, the silence of standard output and the
// exit code. The groups below instantiate this same body, so a change here touches the rows of
// each of them.
TEST_P(FailureRow, GivesTheRunsAlertLinesAndExitCode) {
  const RowCase& c = GetParam();
  ScriptedConsole console;
  // A fixed day, so no result can depend on the date on which the tests are run.
  FixedClock clock(1992, 1, 5);
  // Built on the console and the clock, so it is declared after them and destroyed before them.
  Reporter report(console, clock);
  // Both names are registered before the report, since the failures themselves carry just the
  // upper-case forms. Without these two calls nothing would tell the reporter the spelling that
  // rows such as "open" and "not_durable" expect.
  report.name_typed_as(kMsg, "/bbs/tennism.def");
  report.name_typed_as(kUsers, "/bbs/tennisu.def");
  RunOptions o;
  // Some lines name a file that the failure does not carry, and it has to come from here. In
  // users_waiting the failure holds kUsers and no detail, yet the line reads "-m /BBS/TENNISM.DEF
  // -u /BBS/TENNISU.DEF". The rows dropped and same_file carry kMsg alone and expect kUsers as
  // well.
  o.msg_file_name = kMsg;
  o.user_file_name = kUsers;
  o.dry_run = c.dry_run;

  report_failure(c.failure, o, report);

  // Checks the alerts by themselves, without the carriage return that the message phase's rows
  // expect before each "!".
  EXPECT_EQ(console.alerts(), c.alerts);
  EXPECT_EQ(console.standard_output(), "") << "a failure is said on standard error only";
  // Takes the failure alone: neither the options nor what was printed has a say in the code, so a
  // dry run gives the same one.
  EXPECT_EQ(exit_code_of(c.failure), c.exit_code);
}

using S = FailedStep;

// The status names the file the line is about, which need not be the users file: "read" carries
// kMsg and so reports the message file. temp_in_use needs two names, the temporary file in the
// status and the file left alone in the detail, while wrong_clock takes the whole opening clause
// from its detail. The two size limits differ by one in their words: the users file is refused at
// "32767 or more" records, the message file at "more than 32767". Just header_inconsistent leaves
// kExitDataFailure, and it expects two lines, the second built from the detail "one; two".
INSTANTIATE_TEST_SUITE_P(
    UserPass, FailureRow,
    testing::Values(
        RowCase{"users_not_named", at(S::kUsersFileNotNamed, Status::bad_argument("", "no -u")),
                false, "! No users file given: -ku needs -u.\n", kExitDataFailure},
        RowCase{"msg_not_named", at(S::kMsgFileNotNamedForUsers, Status::bad_argument("", "")),
                false, "! No message file given: -ku needs -m.\n", kExitDataFailure},
        RowCase{"temp_name_too_long",
                at(S::kUsersTempNameTooLong, Status::bad_argument(kUsers, "too long")), false,
                "! Temporary USERS file name too long.\n", kExitDataFailure},
        RowCase{"open", at(S::kUserPassOpen, Status::io_error(kUsers, "No such file or directory")),
                false, "! Error opening /bbs/tennisu.def: No such file or directory.\n",
                kExitDataFailure},
        RowCase{"held_back", at(S::kUsersHeldBack, Status::refused(kUsers, "x")), false,
                "! /BBS/TENNISU.DEF left as it was: the message file was not rewritten.\n",
                kExitDataFailure},
        RowCase{"wrong_clock",
                at(S::kUsersWrongClock, Status::refused(kUsers, "x"), "The clock says 2150"), false,
                "! The clock says 2150; /BBS/TENNISU.DEF left as it was (set the clock, then run "
                "again).\n",
                kExitDataFailure},
        RowCase{"read", at(S::kUserPassRead, Status::damaged(kMsg, "the HEADER record is short")),
                false, "! Error reading /bbs/tennism.def: the HEADER record is short.\n",
                kExitDataFailure},
        RowCase{"users_too_large", at(S::kUsersFileTooLarge, Status::refused(kUsers, "x")), false,
                "! /BBS/TENNISU.DEF holds 32767 or more records: left as it is.\n",
                kExitDataFailure},
        RowCase{"temp_not_beside",
                at(S::kUsersTempNotBeside, Status::refused(kUsers, "x"), "/BBS/TENNISU.$$U"), false,
                "! Temporary file /BBS/TENNISU.$$U would not lie beside /BBS/TENNISU.DEF: left as "
                "it is.\n",
                kExitDataFailure},
        RowCase{"temp_in_use", at(S::kUsersTempInUse, Status::in_use(kTemp), kUsers), false,
                "! /WORK/PELKARO.$$U is in use by another run: /BBS/TENNISU.DEF left as it was.\n",
                kExitDataFailure},
        RowCase{"temp_open", at(S::kUsersTempOpen, Status::io_error(kTemp, "Permission denied")),
                false,
                "! Error opening temporary USERS file /WORK/PELKARO.$$U: Permission denied.\n",
                kExitDataFailure},
        RowCase{"full", at(S::kUsersFileFull, Status::refused(kUsers, "no slot")), false,
                "! Userfile too full.\n", kExitDataFailure},
        RowCase{"temp_write", at(S::kUsersTempWrite, Status::io_error(kTemp, "No space left")),
                false, "! Error writing temporary USERS file /WORK/PELKARO.$$U: No space left.\n",
                kExitDataFailure},
        RowCase{"msg_too_large", at(S::kUsersMsgFileTooLarge, Status::damaged(kMsg, "x")), false,
                "! /BBS/TENNISM.DEF holds more than 32767 records: left untouched.\n",
                kExitDataFailure},
        RowCase{"header_inconsistent",
                at(S::kUsersHeaderInconsistent, Status::damaged(kMsg, "inconsistent HEADER record"),
                   "one; two"),
                false,
                "! Inconsistent header info, repair with -FIX option\n"
                "! /bbs/tennism.def record 1: one; two. -fix asks for the node count and the "
                "security level, then renumbers.\n",
                kExitInconsistentHeader},
        RowCase{"changed", at(S::kFileChanged, Status::changed(kMsg)), false,
                "! /BBS/TENNISM.DEF changed during the run: left as it was; run again.\n",
                kExitDataFailure},
        // The reason stands even when the host gave none: the words as they
        // always were.
        RowCase{"write_without_reason", at(S::kUserPassWrite, Status::io_error(kRecord, "")), false,
                "! Error writing /WORK/TENNISM.$$I: .\n", kExitDataFailure}),
    RowName());

// These rows tell the sysop which files changed, so the wording follows how far the placement got.
// Where both files were left, the status holds the file that failed and the detail the other:
// changed_left_both names kUsers first, not_replaced_left_both kMsg first. In
// users_changed_waiting the detail is instead the name shown in brackets, and the message file
// comes from the options. The not_durable pair shows that an empty reason takes its colon with it.
// Each row gives kExitDataFailure, even where a file was in fact replaced.
INSTANTIATE_TEST_SUITE_P(
    Commit, FailureRow,
    testing::Values(
        RowCase{"not_replaced", at(S::kReplaceFailed, Status::io_error(kUsers, "no room")), false,
                "! Error replacing /bbs/tennisu.def: no room.\n"
                "! /BBS/TENNISU.DEF left as it was.\n",
                kExitDataFailure},
        RowCase{"not_durable", at(S::kNotDurable, Status::io_error(kMsg, "fsync failed")), false,
                "! /bbs/tennism.def replaced, but perhaps not yet safely on disk: fsync failed.\n",
                kExitDataFailure},
        RowCase{"not_durable_without_reason", at(S::kNotDurable, Status::io_error(kMsg, "")), false,
                "! /bbs/tennism.def replaced, but perhaps not yet safely on disk.\n",
                kExitDataFailure},
        RowCase{"header_not_put_back",
                at(S::kHeaderNotPutBack, Status::io_error(kMsg, "read-only now")), false,
                "! /bbs/tennism.def keeps the new user count in its HEADER record: the old one "
                "cannot be put back: read-only now.\n",
                kExitDataFailure},
        RowCase{"changed_left_both", at(S::kChangedLeftBoth, Status::changed(kUsers), kMsg), false,
                "! /BBS/TENNISU.DEF changed during the run: left as it was; run again.\n"
                "! /BBS/TENNISM.DEF left as it was.\n",
                kExitDataFailure},
        RowCase{"not_replaced_left_both",
                at(S::kReplaceFailedLeftBoth, Status::io_error(kMsg, "no room"), kUsers), false,
                "! Error replacing /bbs/tennism.def: no room.\n"
                "! /BBS/TENNISM.DEF and /BBS/TENNISU.DEF left as they were.\n",
                kExitDataFailure},
        RowCase{"users_changed_waiting",
                at(S::kUsersChangedAfterRenumbering, Status::changed(kUsers), kRecord), false,
                "! /BBS/TENNISU.DEF changed during the run after /BBS/TENNISM.DEF was renumbered: "
                "the new one waits beside it (/WORK/TENNISM.$$I); the sysop must decide.\n",
                kExitDataFailure},
        RowCase{"users_waiting",
                at(S::kUsersReplaceFailedWaiting, Status::io_error(kUsers, "no room")), false,
                "! Error replacing /bbs/tennisu.def: no room.\n"
                "! /BBS/TENNISU.DEF left as it was for now: the next run with -m /BBS/TENNISM.DEF "
                "-u /BBS/TENNISU.DEF puts the new one in place.\n",
                kExitDataFailure},
        RowCase{"record_not_deleted",
                at(S::kRecordNotDeleted, Status::io_error(kRecord, "Read-only file system")), false,
                "! Error deleting /WORK/TENNISM.$$I: Read-only file system.\n", kExitDataFailure},
        RowCase{"dropped", at(S::kUserPassDropped, Status::refused(kMsg, "x")), false,
                "! /BBS/TENNISM.DEF and /BBS/TENNISU.DEF left as they were.\n", kExitDataFailure}),
    RowName());

// A directory of "." is spelled out as "the current directory", while "/BBS" is printed as it
// stands; the detail is the name that was looked for. same_file and no_memory give
// kExitBadArgumentOrMemory, the others kExitDataFailure. For placements_refused the detail is the
// full explanation and the status's reason "x" stays out of the line; the dry row swaps the
// explanation for "WHY" to show that it is passed through. placements_failed gets its two names
// already joined by "and" in the detail.
INSTANTIATE_TEST_SUITE_P(
    BeforeThePhases, FailureRow,
    testing::Values(
        RowCase{
            "current_directory_not_listed",
            at(S::kDirectoryNotListed, Status::io_error(".", "Permission denied"), "TENNISM.DEF"),
            false,
            "! Error listing the current directory to find TENNISM.DEF: Permission denied.\n",
            kExitDataFailure},
        RowCase{"directory_not_listed",
                at(S::kDirectoryNotListed, Status::io_error("/BBS", "Permission denied"), kMsg),
                false, "! Error listing /BBS to find /BBS/TENNISM.DEF: Permission denied.\n",
                kExitDataFailure},
        RowCase{"in_use", at(S::kDataFileInUse, Status::in_use(kMsg)), false,
                "! /BBS/TENNISM.DEF is in use by another run: left as it was.\n", kExitDataFailure},
        RowCase{"not_locked",
                at(S::kDataFileNotLocked, Status::io_error(kUsers, "No locks available")), false,
                "! /BBS/TENNISU.DEF cannot be locked (No locks available): left as it was.\n",
                kExitDataFailure},
        RowCase{"same_file", at(S::kSameDataFile, Status::bad_argument(kMsg, "x")), false,
                "! /BBS/TENNISM.DEF and /BBS/TENNISU.DEF are the same file: one message file and "
                "one users file are needed.\n",
                kExitBadArgumentOrMemory},
        RowCase{"no_memory", at(S::kNoMemoryForTable, Status::no_memory("users list")), false,
                "! ! Error allocating memory for users list.\n", kExitBadArgumentOrMemory},
        RowCase{"placements_refused",
                at(S::kEarlierPlacementsRefused, Status::refused(kRecord, "x"),
                   "/WORK/TENNISM.$$I is not trusted: it is a link"),
                false,
                "! /WORK/TENNISM.$$I is not trusted: it is a link; nothing placed or deleted, "
                "/WORK/TENNISM.$$I left as it is: the sysop must decide (deleting it keeps the "
                "files as they are).\n",
                kExitDataFailure},
        RowCase{"placements_refused_dry",
                at(S::kEarlierPlacementsRefused, Status::refused(kRecord, "x"), "WHY"), true,
                "! Would refuse: WHY; nothing placed or deleted, /WORK/TENNISM.$$I left as it is: "
                "the sysop must decide (deleting it keeps the files as they are).\n",
                kExitDataFailure},
        RowCase{"placements_failed",
                at(S::kEarlierPlacementsFailed, Status::io_error(kRecord, "Input/output error"),
                   "/BBS/TENNISM.DEF and /BBS/TENNISU.DEF"),
                false,
                "! The placement of /BBS/TENNISM.DEF and /BBS/TENNISU.DEF that an earlier run "
                "left unfinished cannot be finished now: Input/output error.\n",
                kExitDataFailure},
        // The drop's own line said it: the row only stops the run.
        RowCase{"placements_mixed", at(S::kEarlierPlacementsMixed, Status::damaged(kRecord, "x")),
                false, "", kExitDataFailure}),
    RowName());

// Most undo rows carry "/BBS/TENNISM.$$G" in the status and expect it unchanged. Names that arrive
// in the detail are printed as given too: undo_not_durable shows "/BBS/TENNISM.DEF" in capitals
// although a typed form is registered for it. undo_changed names the changed file from the detail
// and leaves out the status's own. undo_refused prints its reason, whereas undo_not_ours has fixed
// words and drops the "x".
INSTANTIATE_TEST_SUITE_P(
    BakAndUndo, FailureRow,
    testing::Values(
        RowCase{"not_kept", at(S::kKeepFailed, Status::io_error(kMsg, "Operation not permitted")),
                false, "! Error keeping /bbs/tennism.def: Operation not permitted.\n",
                kExitDataFailure},
        // Unlike the user pass's own "Error writing", a reason the host did
        // not give leaves no colon behind.
        RowCase{"kept_write_without_reason", at(S::kKeptFileWrite, Status::io_error(kRecord, "")),
                false, "! Error writing /WORK/TENNISM.$$I.\n", kExitDataFailure},
        RowCase{"kept_names_too_long",
                at(S::kGenerationNamesTooLong, Status::bad_argument(kMsg, "x")), false,
                "! The names of the generation to keep (-bak) are too long.\n", kExitDataFailure},
        RowCase{"undo_not_finished",
                at(S::kUndoInterruptedFailed, Status::io_error(kRecord, "No space left on device")),
                false,
                "! The undo that an earlier run left unfinished cannot be finished now: No space "
                "left on device.\n",
                kExitDataFailure},
        RowCase{"no_generation",
                at(S::kUndoNoGeneration, Status::not_found("/BBS/TENNISM.$$G", "x")), false,
                "! -undo: nothing put back, no generation is kept (/BBS/TENNISM.$$G).\n",
                kExitDataFailure},
        RowCase{"undo_refused",
                at(S::kUndoRefused, Status::refused("/BBS/TENNISM.$$G", "it is not a plain file")),
                false,
                "! -undo: nothing put back, /BBS/TENNISM.$$G is not trusted: it is not a plain "
                "file.\n",
                kExitDataFailure},
        RowCase{"undo_not_ours", at(S::kUndoNotOurs, Status::refused("/BBS/TENNISM.$$G", "x")),
                false,
                "! -undo: nothing put back, /BBS/TENNISM.$$G names other files than this run's -m "
                "and -u.\n",
                kExitDataFailure},
        RowCase{"undo_changed",
                at(S::kUndoChanged, Status::changed("/BBS/TENNISM.$$G"), "/BBS/TENNISU.DEF"), false,
                "! -undo: nothing put back, /BBS/TENNISU.DEF changed since the last -bak run.\n",
                kExitDataFailure},
        RowCase{"undo_not_put_back",
                at(S::kUndoNotPutBack, Status::io_error("/BBS/TENNISM.$$G", "Input/output error"),
                   "/BBS/TENNISM.DEF and /BBS/TENNISU.DEF"),
                false,
                "! -undo: /BBS/TENNISM.DEF and /BBS/TENNISU.DEF cannot be put back now "
                "(/BBS/TENNISM.$$G stays for the next run): Input/output error.\n",
                kExitDataFailure},
        RowCase{"undo_not_durable",
                at(S::kUndoNotDurable, Status::io_error("/BBS/TENNISM.$$G", "fsync failed"),
                   "/BBS/TENNISM.DEF"),
                false,
                "! -undo: /BBS/TENNISM.DEF put back, but perhaps not yet safely on disk: fsync "
                "failed.\n",
                kExitDataFailure}),
    RowName());

// For a bad value the three parts of the failure have their own roles: the status's name is the
// text that was typed, its reason says what is needed, and the detail is the switch. So "sixty",
// "a whole number from 1 to 32767" and "-KM" give: Bad value "sixty" for switch "-KM": a whole
// number from 1 to 32767 is needed. Swapping the name and the detail would still compile, but
// would blame the wrong word.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, FailureRow,
    testing::Values(
        RowCase{"no_option", at(S::kNoOption, Status::bad_argument("-kuu", "x"), "-kuu"), false,
                "! -kuu is no option: nothing done (pelkaro -h lists the options).\n",
                kExitBadArgumentOrMemory},
        RowCase{"bad_value",
                at(S::kBadValue, Status::bad_argument("sixty", "a whole number from 1 to 32767"),
                   "-KM"),
                false,
                "! Bad value \"sixty\" for switch \"-KM\": a whole number from 1 to 32767 is "
                "needed.\n",
                kExitBadArgumentOrMemory}),
    RowName());

// The log's own failure is said on the console only (the safety tests show
// its words); the record's as an Alert line with the host's reason; -check's
// users file in the words of the message file's.
INSTANTIATE_TEST_SUITE_P(
    TheRecordAndTheCheck, FailureRow,
    testing::Values(
        RowCase{"report_not_written",
                at(S::kReportNotWritten, Status::io_error("/bbs/R", "Is a directory")), false,
                "! Error writing report /bbs/R: Is a directory.\n", kExitDataFailure},
        RowCase{"check_users_read",
                at(S::kCheckUsersRead, Status::io_error(kUsers, "Input/output error")), false,
                "! Error reading /bbs/tennisu.def: Input/output error.\n", kExitDataFailure},
        RowCase{"check_users_no_memory",
                at(S::kCheckUsersNoMemory, Status::no_memory("users list")), false,
                "! ! Error allocating memory for users list.\n", kExitBadArgumentOrMemory}),
    RowName());

// -check's own rows: the HEADER's line alone (its findings were said
// before it), not the message phase's two lines.
INSTANTIATE_TEST_SUITE_P(
    TheHealthCheck, FailureRow,
    testing::Values(
        RowCase{"no_msg_file", at(S::kCheckNoMsgFile, Status::bad_argument("", "no -m")), false,
                "! No message file given: -check needs -m.\n", kExitDataFailure},
        RowCase{"open", at(S::kCheckOpen, Status::io_error(kUsers, "no such file")), false,
                "! Error opening /bbs/tennisu.def: no such file.\n", kExitDataFailure},
        RowCase{"header_inconsistent",
                at(S::kCheckHeaderInconsistent, Status::damaged(kMsg, "HEADER inconsistent")),
                false, "! Inconsistent header info, repair with -FIX option\n",
                kExitInconsistentHeader}),
    RowName());

// Pins that a caller may report and ask for the exit code without first testing whether anything
// failed.
TEST(FailureTable, NoFailureSaysNothingAndGivesExitCodeZero) {
  ScriptedConsole console;
  FixedClock clock(1992, 1, 5);
  Reporter report(console, clock);
  // A value-initialized Failure is the "nothing failed" value, so the defaults of its members have
  // to keep that meaning.
  const Failure none{};
  report_failure(none, RunOptions{}, report);
  EXPECT_EQ(console.output(), "");
  EXPECT_EQ(exit_code_of(none), kExitOk);
}

// The run's exit code is the worst of its failures' and of the health
// check's code: a message phase's HEADER (1) after a file not safely on
// disk (3) gives 1; of two that end the run at once, the first counts.
struct RunCodeCase {
  std::string name;
  // In the order in which the failures happened. The order counts: kMsgNoMemory before a HEADER
  // failure and a HEADER failure before kCheckMsgNoMemory give different codes.
  std::vector<FailedStep> steps;
  // The health check's own code, handed over beside the failures; kExitOk where the check has
  // nothing to add.
  int finding;
  int code;
};

// Kept apart from FailureRow because its cases combine several failures into one code and print
// nothing.
class RunCode : public testing::TestWithParam<RunCodeCase> {};

// Turns the steps of a case into a list of failures and asks for one code for the whole run.
TEST_P(RunCode, IsTheWorstOfTheFailuresAndTheFinding) {
  const RunCodeCase& c = GetParam();
  std::vector<Failure> failures;
  // Each failure gets the same I/O error, whatever its step, so the expected codes can come only
  // from the steps. kMsgNoMemory still has to give kExitBadArgumentOrMemory although its status
  // here is no memory error.
  for (FailedStep step : c.steps) failures.push_back(at(step, Status::io_error(kMsg, "x")));
  EXPECT_EQ(run_exit_code(failures, c.finding), c.code);
}

// "Worst" is not the largest number, and the cases fix the ranking. A HEADER failure outranks a
// data failure on either side of it: kNotDurable then kUsersHeaderInconsistent gives
// kExitInconsistentHeader, and so does kMsgInconsistentHeader then kLogLost. Lack of memory
// outranks a data failure too, but between it and a HEADER failure the earlier one decides. A
// finding of kExitProblemsFound yields to kDataFileInUse, yet survives kReportNotWritten, which
// gives kExitDataFailure when nothing else went wrong. A change to the ranking should be tried
// against these pairs first.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunCode,
    testing::Values(RunCodeCase{"nothing", {}, kExitOk, kExitOk},
                    RunCodeCase{"one_data_failure", {S::kNotDurable}, kExitOk, kExitDataFailure},
                    RunCodeCase{"msg_phase_failed", {S::kMsgRead}, kExitOk, kExitDataFailure},
                    RunCodeCase{"not_repaired", {S::kRepairInputEnded}, kExitOk, kExitDataFailure},
                    RunCodeCase{"log_lost", {S::kLogLost}, kExitOk, kExitDataFailure},
                    RunCodeCase{"header_after_a_data_failure",
                                {S::kNotDurable, S::kUsersHeaderInconsistent},
                                kExitOk,
                                kExitInconsistentHeader},
                    RunCodeCase{"users_header_after_a_failed_msg_phase",
                                {S::kMsgRead, S::kUsersHeaderInconsistent},
                                kExitOk,
                                kExitInconsistentHeader},
                    RunCodeCase{"msg_header_after_a_users_failure",
                                {S::kRecordNotDeleted, S::kMsgInconsistentHeader},
                                kExitOk,
                                kExitInconsistentHeader},
                    RunCodeCase{"header_then_a_lost_log",
                                {S::kMsgInconsistentHeader, S::kLogLost},
                                kExitOk,
                                kExitInconsistentHeader},
                    RunCodeCase{"report_alone", {S::kReportNotWritten}, kExitOk, kExitDataFailure},
                    RunCodeCase{"report_keeps_a_finding",
                                {S::kReportNotWritten},
                                kExitProblemsFound,
                                kExitProblemsFound},
                    RunCodeCase{"report_after_a_header",
                                {S::kMsgInconsistentHeader, S::kReportNotWritten},
                                kExitOk,
                                kExitInconsistentHeader},
                    RunCodeCase{"report_keeps_a_check_header",
                                {S::kReportNotWritten},
                                kExitInconsistentHeader,
                                kExitInconsistentHeader},
                    RunCodeCase{"report_after_a_data_failure",
                                {S::kLogLost, S::kReportNotWritten},
                                kExitOk,
                                kExitDataFailure},
                    RunCodeCase{"no_memory_after_a_failed_repair",
                                {S::kRepairRead, S::kNoMemoryForTable},
                                kExitOk,
                                kExitBadArgumentOrMemory},
                    RunCodeCase{"no_memory_before_a_header",
                                {S::kMsgNoMemory, S::kUsersHeaderInconsistent},
                                kExitOk,
                                kExitBadArgumentOrMemory},
                    RunCodeCase{"header_before_no_memory",
                                {S::kMsgInconsistentHeader, S::kCheckMsgNoMemory},
                                kExitOk,
                                kExitInconsistentHeader},
                    RunCodeCase{"finding", {}, kExitProblemsFound, kExitProblemsFound},
                    RunCodeCase{"lock_before_the_check",
                                {S::kDataFileInUse},
                                kExitProblemsFound,
                                kExitDataFailure}),
    RowName());

}  // namespace
}  // namespace pelkaro
