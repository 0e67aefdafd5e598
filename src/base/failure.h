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
