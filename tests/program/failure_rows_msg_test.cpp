// The rows of the repair and the message phase in the program's table of
// failures: each step's Alert lines, word for word, and its exit code. The
// message file was typed as "/bbs/tennism.def": a row that shows the name as
// typed shows that, one that shows the name the phases carry shows
// "/BBS/TENNISM.DEF"; a name formed from it (the temporary file, the archive)
// shows its directory as typed: "/bbs/TENNISM.004".
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/failure.h"
#include "program/failure_table.h"
#include "support/case_names.h"
#include "support/test_host.h"

namespace pelkaro {
namespace {

// The form of the name that the failures carry. The test registers "/bbs/tennism.def" as its typed
// form, so the case of the letters in an expected line tells which of the two forms a step prints.
constexpr const char* kName = "/BBS/TENNISM.DEF";
// Not registered under a typed form of its own. msg_temp_in_use expects it exactly as written
// here, while msg_temp_open expects "/bbs/TENNISM.$$M": the directory as typed, the file name
// unchanged.
constexpr const char* kTemp = "/BBS/TENNISM.$$M";
// Shown both ways as well: archive_open, archive_write and archive_cut_back expect
// "/bbs/TENNISM.004", whereas archive_not_beside and archive_no_longer_ours expect this spelling.
constexpr const char* kArchive = "/BBS/TENNISM.004";

// One failure together with everything the program must make of it. A row is plain data, so
// covering another step means adding a row to one of the lists below, not writing another test.
struct RowCase {
  const char* name;
  // The status brings a name and a reason, the detail whatever else the step's words need. That
  // differs by step: a record number, a count, a date, another file's name or a finished clause.
  Failure failure;
  int exit_code;
  // Compared with the whole output, so a missing or extra line fails the row. Each line starts
  // with a carriage return before the "!" and ends in a newline; msg_inconsistent_header expects
  // two such lines.
  std::string lines;  // the console's Alert lines
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RowCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes both values by value and moves them on, so the temporaries in the row lists are not
// copied. Steps whose words need no more than the status leave the detail empty.
Failure at(FailedStep step, Status status, std::string detail = {}) {
  return Failure{step, std::move(status), std::move(detail)};
}

std::vector<RowCase> repair_rows() {
  using S = FailedStep;
  // Reasons such as "too many" or "x" are absent from the expected lines, which pins that these
  // steps keep the reason to themselves. The open, read and write rows do print theirs. For
  // repair_no_room_for_a_node the detail "2" becomes "is at record 2".
  return {
      {"repair_no_file_named", at(S::kRepairNoFileNamed, Status::bad_argument("", "none")),
       kExitDataFailure, "\r! No message file given with -m, nothing repaired.\n"},
      {"repair_open", at(S::kRepairOpen, Status::io_error(kName, "no such file")), kExitDataFailure,
       "\r! Error opening /bbs/tennism.def: no such file.\n"},
      {"repair_too_large", at(S::kRepairTooLarge, Status::refused(kName, "too many")),
       kExitDataFailure, "\r! /BBS/TENNISM.DEF holds more than 32767 records, nothing repaired.\n"},
      {"repair_read", at(S::kRepairRead, Status::io_error(kName, "injected fault")),
       kExitDataFailure, "\r! Error reading /bbs/tennism.def: injected fault, nothing repaired.\n"},
      {"repair_chain_runs_to_the_end", at(S::kRepairChainRunsToTheEnd, Status::refused(kName, "x")),
       kExitDataFailure,
       "\r! The messages of /BBS/TENNISM.DEF run up to record 32767, nothing repaired.\n"},
      {"repair_no_room_for_a_node", at(S::kRepairNoRoomForANode, Status::refused(kName, "x"), "2"),
       kExitDataFailure,
       "\r! The first message of /BBS/TENNISM.DEF is at record 2, no room for a NODE record, "
       "nothing repaired.\n"},
      {"repair_input_ended", at(S::kRepairInputEnded, Status::bad_argument(kName, "x")),
       kExitDataFailure, "\r! Input ended before an answer, nothing repaired.\n"},
      {"repair_write", at(S::kRepairWrite, Status::io_error(kName, "disk full")), kExitDataFailure,
       "\r! Error writing HEADER and NODE records of /bbs/tennism.def: disk full.\n"},
  };
}

std::vector<RowCase> phase_rows() {
  using S = FailedStep;
  // msgs_behind_end comes twice because the wording follows the number: detail "1" expects "take
  // it in", detail "2" expects "take them in", and the sentence before that is the status's
  // reason. The clock rows draw on both parts too: the date is the detail, "3 of 4 msgs are dated
  // after it" the reason. Lack of memory here gives kExitBadArgumentOrMemory, unlike the archive's
  // row.
  return {
      {"msg_no_file_named", at(S::kMsgNoFileNamed, Status::bad_argument("", "none")),
       kExitDataFailure, "\r! No message file named (-m): the message phase does not run.\n"},
      {"msg_temp_name_too_long", at(S::kMsgTempNameTooLong, Status::bad_argument(kName, "x")),
       kExitDataFailure,
       "\r! Temporary file name for /BBS/TENNISM.DEF is too long: the message phase does not "
       "run.\n"},
      {"msg_open", at(S::kMsgOpen, Status::io_error(kName, "permission denied")), kExitDataFailure,
       "\r! Error opening /bbs/tennism.def: permission denied.\n"},
      {"msg_temp_not_beside", at(S::kMsgTempNotBeside, Status::refused(kName, "x"), "/W/T.$$M"),
       kExitDataFailure,
       "\r! Temporary file /W/T.$$M would not lie beside /BBS/TENNISM.DEF: the message phase "
       "does not run.\n"},
      {"msg_too_large", at(S::kMsgTooLarge, Status::refused(kName, "x")), kExitDataFailure,
       "\r! /BBS/TENNISM.DEF holds more than 32767 records: left untouched.\n"},
      {"msg_read", at(S::kMsgRead, Status::io_error(kName, "injected fault")), kExitDataFailure,
       "\r! Error reading /bbs/tennism.def: injected fault; left untouched.\n"},
      {"msg_inconsistent_header",
       at(S::kMsgInconsistentHeader, Status::damaged(kName, "x"),
          "HEADER field node_count holds no number; HEADER field first_msg_record holds no "
          "number"),
       kExitInconsistentHeader,
       "\r! Inconsistent header info, repair with -FIX option\n"
       "\r! /bbs/tennism.def record 1: HEADER field node_count holds no number; HEADER field "
       "first_msg_record holds no number. -fix asks for the node count and the security level, "
       "then renumbers.\n"},
      {"msg_no_memory", at(S::kMsgNoMemory, Status::no_memory("messages list")),
       kExitBadArgumentOrMemory, "\r! ! Error allocating memory for messages list.\n"},
      {"msgs_behind_end_one",
       at(S::kMsgsBehindEnd,
          Status::damaged(kName,
                          "1 msg stands behind the HEADER's next "
                          "free record 11"),
          "1"),
       kExitDataFailure,
       "\r! /BBS/TENNISM.DEF: 1 msg stands behind the HEADER's next free record 11: left as it "
       "was; repair with -FIX option to take it in.\n"},
      {"msgs_behind_end_two",
       at(S::kMsgsBehindEnd,
          Status::damaged(kName,
                          "2 msgs stand behind the HEADER's next "
                          "free record 11"),
          "2"),
       kExitDataFailure,
       "\r! /BBS/TENNISM.DEF: 2 msgs stand behind the HEADER's next free record 11: left as it "
       "was; repair with -FIX option to take them in.\n"},
      {"clock_year_implausible",
       at(S::kClockYearImplausible, Status::refused(kName, "3 of 4 msgs are dated after it"),
          "06-01-1970"),
       kExitDataFailure,
       "\r! The clock looks wrong: today is 06-01-1970, outside the years 1980 to 2079, and 3 of "
       "4 msgs are dated after it; /BBS/TENNISM.DEF left as it was (set the clock, then run "
       "again).\n"},
      {"clock_most_dated_after_today",
       at(S::kClockMostDatedAfterToday, Status::refused(kName, "3 of 4 msgs are dated after it"),
          "01-05-1992"),
       kExitDataFailure,
       "\r! The clock looks wrong: today is 01-05-1992 and 3 of 4 msgs are dated after it; "
       "/BBS/TENNISM.DEF left as it was (set the clock, then run again).\n"},
      {"renumber_needs_four_digits",
       at(S::kRenumberNeedsFourDigits, Status::refused(kName, "x"), "10000"), kExitDataFailure,
       "\r! 10000 msgs would stay: renumbering needs four digits; msg file left untouched.\n"},
  };
}

std::vector<RowCase> rewrite_rows() {
  using S = FailedStep;
  // Which name goes into the status matters. msg_temp_in_use carries the temporary file there and
  // the message file as detail, because its line names both. msg_write_temp carries the message
  // file although the temporary one failed: its line names just the file that was left as it was.
  return {
      {"msg_open_in_place", at(S::kMsgOpenInPlace, Status::io_error(kName, "read-only file")),
       kExitDataFailure, "\r! Error opening /bbs/tennism.def: read-only file.\n"},
      {"msg_temp_in_use", at(S::kMsgTempInUse, Status::in_use(kTemp), kName), kExitDataFailure,
       "\r! /BBS/TENNISM.$$M is in use by another run: /BBS/TENNISM.DEF left as it was.\n"},
      {"msg_temp_open", at(S::kMsgTempOpen, Status::io_error(kTemp, "disk full")), kExitDataFailure,
       "\r! Error opening temporary MESSAGES file /bbs/TENNISM.$$M: disk full.\n"},
      {"msg_removed_not_archived", at(S::kMsgRemovedNotArchived, Status::io_error(kName, "x")),
       kExitDataFailure,
       "\r! /BBS/TENNISM.DEF left as it was: the removed msgs could not be archived.\n"},
      {"msg_changed_during_run", at(S::kMsgChangedDuringRun, Status::changed(kName)),
       kExitDataFailure,
       "\r! /BBS/TENNISM.DEF changed during the run: left as it was; run again.\n"},
      {"msg_write_in_place", at(S::kMsgWriteInPlace, Status::io_error(kName, "disk full")),
       kExitDataFailure,
       "\r! Error writing /bbs/tennism.def in place: disk full; it may be damaged.\n"},
      {"msg_write_temp", at(S::kMsgWriteTemp, Status::io_error(kName, "disk full")),
       kExitDataFailure,
       "\r! Error writing temporary MESSAGES file: disk full; /bbs/tennism.def left as it "
       "was.\n"},
      {"msg_left_for_bak", at(S::kMsgLeftForBak, Status::refused(kName, "x")), kExitDataFailure,
       "\r! /BBS/TENNISM.DEF left as it was.\n"},
  };
}

std::vector<RowCase> archive_rows() {
  using S = FailedStep;
  // The two listing rows differ in the reason alone: with "permission denied" the line ends in a
  // colon and the reason, with an empty one the colon goes as well. archive_no_memory expects
  // kExitDataFailure, where the same kind of failure in the message phase and in the check gives
  // kExitBadArgumentOrMemory.
  return {
      {"archive_name_too_long", at(S::kArchiveNameTooLong, Status::bad_argument(kArchive, "x")),
       kExitDataFailure, "\r! Archive file name too long, nothing archived.\n"},
      {"archive_listing",
       at(S::kArchiveListing, Status::io_error("/BBS", "permission denied"), kArchive),
       kExitDataFailure,
       "\r! Error listing /BBS to find /BBS/TENNISM.004, nothing archived: permission "
       "denied.\n"},
      {"archive_listing_without_a_reason",
       at(S::kArchiveListing, Status::io_error("/BBS", ""), kArchive), kExitDataFailure,
       "\r! Error listing /BBS to find /BBS/TENNISM.004, nothing archived.\n"},
      {"archive_not_beside", at(S::kArchiveNotBeside, Status::refused(kArchive, "x"), kName),
       kExitDataFailure,
       "\r! Archive file /BBS/TENNISM.004 would not lie beside /BBS/TENNISM.DEF, nothing "
       "archived.\n"},
      {"archive_open", at(S::kArchiveOpen, Status::io_error(kArchive, "is a link")),
       kExitDataFailure, "\r! Error opening /bbs/TENNISM.004: is a link.\n"},
      {"archive_no_memory", at(S::kArchiveNoMemory, Status::no_memory("messages buffer")),
       kExitDataFailure, "\r! ! Error allocating memory for messages buffer.\n"},
      {"archive_write", at(S::kArchiveWrite, Status::io_error(kArchive, "disk full")),
       kExitDataFailure, "\r! Error writing /bbs/TENNISM.004: disk full.\n"},
      {"archive_cut_back", at(S::kArchiveCutBack, Status::io_error(kArchive, "replaced")),
       kExitDataFailure, "\r! Error cutting back /bbs/TENNISM.004: replaced.\n"},
      {"archive_no_longer_ours", at(S::kArchiveNoLongerOurs, Status::changed(kArchive)),
       kExitDataFailure,
       "\r! /BBS/TENNISM.004 is no longer the archive as this run left it: not cut back, the "
       "messages this run archived stay in it.\n"},
  };
}

std::vector<RowCase> check_rows() {
  using S = FailedStep;
  // The read row ends right after the reason. The repair adds "nothing repaired" and the message
  // phase "left untouched" to the same words, so the three read steps need separate rows.
  return {
      {"check_msg_read", at(S::kCheckMsgRead, Status::io_error(kName, "injected fault")),
       kExitDataFailure, "\r! Error reading /bbs/tennism.def: injected fault.\n"},
      {"check_msg_no_memory", at(S::kCheckMsgNoMemory, Status::no_memory("messages buffer")),
       kExitBadArgumentOrMemory, "\r! ! Error allocating memory for messages buffer.\n"},
  };
}

// Used both to instantiate the suite and to check its coverage, so a step counts as covered
// exactly when its row is also run.
std::vector<RowCase> all_rows() {
  std::vector<RowCase> rows;
  // The list holds function pointers, so each group must have this same signature. A new group has
  // to be named here, or its rows are neither run nor counted.
  for (auto part : {repair_rows, phase_rows, rewrite_rows, archive_rows, check_rows}) {
    // The vector that part() returns lives until the loop ends, so its rows can be moved out
    // instead of copied.
    for (RowCase& row : part()) rows.push_back(std::move(row));
  }
  return rows;
}

class FailureRowsOfTheMessagePhase : public testing::TestWithParam<RowCase> {};

// Checks the words and the exit code of one row separately: the words come from reporting the
// failure, the code from the failure alone.
TEST_P(FailureRowsOfTheMessagePhase, SayTheStepsWordsAndGiveItsExitCode) {
  const RowCase& c = GetParam();
  TestHost host;
  host.console.set_output_is_terminal(true);
  // Must come before the report. The failures carry kName, so the lower-case spelling in the
  // expected lines can come only from this registration.
  host.report.name_typed_as(kName, "/bbs/tennism.def");
  // Default options are enough because the names in these lines come from the failure or from the
  // registration above, not from the options.
  report_failure(c.failure, RunOptions{}, host.report);
  EXPECT_EQ(host.console.output(), c.lines);
  EXPECT_EQ(exit_code_of(c.failure), c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureRowsOfTheMessagePhase, testing::ValuesIn(all_rows()),
                         RowName());

// Every step of the section has its own row: none falls through to the
// table's default (no words, exit code 3).
TEST(FailureRowsOfTheMessagePhaseCover, EveryStepOfTheSection) {
  std::vector<FailedStep> covered;
  for (const RowCase& row : all_rows()) covered.push_back(row.failure.step);
  // Walks the enum by number, both ends included, so it relies on the section being one unbroken
  // run from kRepairNoFileNamed to kCheckMsgNoMemory. A step added between them without a row
  // fails here; one added outside them goes unnoticed until these bounds move.
  for (auto s = static_cast<uint16_t>(FailedStep::kRepairNoFileNamed);
       s <= static_cast<uint16_t>(FailedStep::kCheckMsgNoMemory); ++s) {
    // EXPECT rather than ASSERT lets the loop go on, so one run lists each uncovered step. A step
    // with two rows, such as kArchiveListing, is simply found at the first.
    EXPECT_NE(std::find(covered.begin(), covered.end(), static_cast<FailedStep>(s)), covered.end())
        << "step " << s << " has no case";
  }
}

}  // namespace
}  // namespace pelkaro
