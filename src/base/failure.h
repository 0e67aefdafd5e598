// A failure as a phase returns it: the step of the run it happened at and the
// Status it came to. The step is the key of the program's table of failures,
// which words the Alert lines and decides the exit code; a phase itself says
// nothing about a failure (its decision lines stay its own).
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace pelkaro {

enum class FailedStep : uint16_t {
  kNone,

  // The repair and the message phase.
  kRepairNoFileNamed,         // no -m: nothing to repair
  kRepairOpen,                // the message file cannot be opened for writing
  kRepairTooLarge,            // more than 32767 records
  kRepairRead,                // a read failed (the reason), or its length cannot be had
  kRepairChainRunsToTheEnd,   // no record is left for the next free record
  kRepairNoRoomForANode,      // detail: the record of the first message (1 or 2)
  kRepairInputEnded,          // the input ended before both answers
  kRepairWrite,               // the records may be half written; the run ends at once
  kMsgNoFileNamed,            // no -m: the message phase does not run
  kMsgTempNameTooLong,        // NAME.$$M cannot be named
  kMsgOpen,                   // the message file cannot be opened for reading
  kMsgTempNotBeside,          // detail: the temporary file's name beside the message file
  kMsgTooLarge,               // more than 32767 records
  kMsgRead,                   // a read of the scan failed
  kMsgInconsistentHeader,     // detail: what is inconsistent; exit code 1, at once
  kMsgNoMemory,               // the reason names the table or buffer; exit code 2, at once
  kMsgsBehindEnd,             // reason: how many stand where; detail: their count
  kClockYearImplausible,      // detail: today's date; reason: the msgs dated after it
  kClockMostDatedAfterToday,  // detail: today's date; reason: the msgs dated after it
  kRenumberNeedsFourDigits,   // detail: the msgs that would stay
  kMsgOpenInPlace,            // -pip: the message file cannot be opened for writing
  kMsgTempInUse,              // the file: the temporary file; detail: the message file
  kMsgTempOpen,               // the temporary file cannot be made
  kMsgRemovedNotArchived,     // the archive failed: the message file stays as it was
  kMsgChangedDuringRun,       // -pip: a board wrote to the file since it was read
  kMsgWriteInPlace,           // -pip: a write failed, the file may be damaged
  kMsgWriteTemp,              // a write of the temporary file failed
  kMsgLeftForBak,             // -bak could not keep its copy (it said why)
  kArchiveNameTooLong,        // longer than kMaxArchiveName
  kArchiveListing,            // the file: the directory; detail: the archive's name
  kArchiveNotBeside,          // the file: the archive; detail: the message file
  kArchiveOpen,               // the archive cannot be opened for appending
  kArchiveNoMemory,           // no buffer for a message (exit code 3: nothing was lost)
  kArchiveWrite,              // a write or the sync of the archive failed
  kArchiveCutBack,            // what the run appended cannot be cut back off
  kArchiveNoLongerOurs,       // the archive changed since: not cut back
  kCheckMsgRead,              // -check: a read of the message file failed
  kCheckMsgNoMemory,          // -check: no memory for the window of records; exit code 2

  // The user pass, the commit of the successors, the locks, -bak and -undo.
  // Where a row names a file it is the Status's file, as the reports show
  // it; `detail` holds the second name a row's words need.

  // The user pass cannot run (the run's record says "not_run").
  kUsersFileNotNamed,        // -ku without -u
  kMsgFileNotNamedForUsers,  // -ku without -m
  kUsersTempNameTooLong,     // the temporary users file's name
  kUserPassOpen,             // the users file or the message file cannot be opened

  // The user pass stopped: both files as they were.
  kUsersHeldBack,            // the message file was not rewritten: file, the users file
  kUsersWrongClock,          // detail, the wrong clock's words; file, the users file
  kUserPassRead,             // the users file or the HEADER record cannot be read
  kUsersFileTooLarge,        // 32767 or more records
  kUsersTempNotBeside,       // file, the users file; detail, the temporary file beside it
  kUsersTempInUse,           // file, the temporary file; detail, the users file
  kUsersTempOpen,            // file, the temporary file
  kUsersFileFull,            // a user finds no free slot
  kUsersTempWrite,           // file, the temporary file (or its copy beside the users file)
  kUsersMsgFileTooLarge,     // the message file holds more than 32767 records
  kUsersHeaderInconsistent,  // detail: what is inconsistent (as kMsgInconsistentHeader); exit code
                             // 1
  kFileChanged,              // a board wrote to the file during the run
  kUserPassWrite,            // the message file (its HEADER record), or the placement record

  // The commit of the successors.
  kReplaceFailed,                 // the file alone is not replaced
  kNotDurable,                    // replaced, perhaps not yet safely on disk
  kHeaderNotPutBack,              // the new user count stays in the message file's HEADER
  kChangedLeftBoth,               // file changed; detail, the other file, left as it was
  kReplaceFailedLeftBoth,         // file not replaced; detail, the other file
  kUsersChangedAfterRenumbering,  // file, the users file; detail, the placement record
  kUsersReplaceFailedWaiting,     // the renumbered messages are in place, the users not
  kRecordNotDeleted,              // file, the placement record
  kUserPassDropped,               // -bak could not keep the files: both as they were

  // The locks and the refusals before any phase.
  kDirectoryNotListed,        // file, the directory; detail, the data file
  kDataFileInUse,             // another run holds the data file
  kDataFileNotLocked,         // the lock cannot be taken at all
  kSameDataFile,              // -m and -u name one file: exit code 2
  kNoMemoryForTable,          // the reason, the table: exit code 2
  kEarlierPlacementsRefused,  // file, the placement record; detail, why it is refused
  kEarlierPlacementsFailed,   // file, the placement record; detail, the data files' names
  kEarlierPlacementsMixed,    // dropped with one file new, one old: the decision line said it

  // -bak and -undo.
  kKeepFailed,              // file, the data file that cannot be kept
  kKeptFileWrite,           // the generation's record, or a successor before it is kept
  kGenerationNamesTooLong,  // the kept names derived from the data files'
  kUndoInterruptedFailed,   // file, the generation's record
  kUndoNoGeneration,        // file, the generation's record (empty without -m)
  kUndoRefused,             // the reason, why the record is not trusted
  kUndoNotOurs,             // the record names other files
  kUndoChanged,             // detail, the files changed since the -bak run
  kUndoNotPutBack,          // detail, the files; the record stays for the next run
  kUndoNotDurable,          // detail, the files: put back, perhaps not yet on disk

  // The command line.
  kNoOption,      // detail, the word as typed: exit code 2
  kBadValue,      // file, the value; the reason, what it must be; detail, the switch: exit code 2
  kMissingValue,  // detail, the switch upper-cased, said on the console only: exit code 2

  // The activity log and the run's record (-report).
  kLogNotOpened,      // file, the log as named; said on the console only
  kReportNotWritten,  // file, the report as named: exit code 3 for a run that ended with 0
  // The activity log asked for is missing or incomplete: the Reporter said
  // it as it happened (Reporter::log_lost).
  kLogLost,

  // -check's users file.
  kCheckUsersRead,      // a read of the users file failed
  kCheckUsersNoMemory,  // no memory for its copy (the reason, the table): exit code 2

  // The health check.
  kCheckNoMsgFile,           // -check without -m: exit code 3
  kCheckOpen,                // file, the data file as -m or -u named it: exit code 3
  kCheckHeaderInconsistent,  // file, the message file; its findings stand: exit code 1
};

struct Failure {
  FailedStep step = FailedStep::kNone;
  Status status;
  // What else the step's words name (a second file, a count, a date), as
  // its row in the table reads it; empty for most steps.
  std::string detail;

  bool failed() const { return step != FailedStep::kNone; }
};

}  // namespace pelkaro
