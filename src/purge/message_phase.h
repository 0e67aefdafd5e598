// The message phase: open, scan, choose what goes, renumber, and rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "msgfile/header.h"
#include "msgfile/index.h"
#include "msgfile/records.h"
#include "msgfile/scan.h"
#include "platform/platform.h"
#include "purge/archive.h"
#include "storage/staged_file.h"

namespace pelkaro {

// The clock's date, as the run took it for today: year as written (2026),
// month 1-12, day of the month.
struct ClockDate {
  int year = 1992;
  int month = 1;
  int day = 1;
};

// The years whose dates the files' two-digit years can hold, 1980 to 2079:
// outside them today's day number means nothing, and every age with it.
bool clock_year_plausible(int year);

// "The clock looks wrong: today is 06-01-1970, outside the years 1980 to
// 2079": the start of the Alert of a pass that refuses to count ages.
std::string wrong_clock_text(const ClockDate& today);

struct MsgPhaseSettings {
  std::optional<std::string> msg_file_name;  // DOS name, as the reports show it
  std::optional<std::string> work_dir;       // the work directory in force, if any
  int16_t max_msg_age = 32000;
  int16_t max_msgs = 999;
  bool renumber = false;
  bool save_old = false;
  bool pack_in_place = false;
  bool quiet = false;
  int16_t today = 0;
  ClockDate today_date;         // the date `today` stands for
  bool max_msgs_given = false;  // -mm on the command line: not the default
  // A user pass follows: a renumbered file is left unsynced for it, which
  // stores the user count in it before its one sync.
  bool users_follow = false;
};

// A message the run removes, as its header block holds it: each text field
// as stored, blanks and all (a NUL may end it early).
struct RemovedMsg {
  int16_t number = 0;                 // as found in the file
  MsgFate reason = MsgFate::kKilled;  // why it goes
  std::array<char, kMsgDateLength> date{};
  std::array<char, kFromNameLength> from{};
  std::array<char, kSubjectLength> subject{};
};

// A message that stays: its number in the file and after the run.
struct KeptMsg {
  int16_t number = 0;
  int16_t new_number = 0;
};

// What the message phase decided, as data for the reports; filled once the
// phase goes on to a rewrite.
struct MsgPhaseRecord {
  std::vector<RemovedMsg> removed;            // in chain order, the killed ones among them
  std::vector<KeptMsg> kept;                  // in chain order
  std::vector<ChainMend> mends;               // the breaks of the chain the scan mended
  std::optional<HeaderValues> header_read;    // as the scan loaded it
  std::optional<HeaderValues> header_stored;  // as the rewrite stored it
};

struct MsgPhaseResult {
  enum class Outcome {
    kNotStarted,    // no file named, a name too long, a file that cannot be
                    // opened (`failures`): the message file untouched
    kNothingToDo,   // an empty file, or nothing to remove, mend or renumber
    kRewritten,     // the message file holds the result (in place, or replaced)
    kStaged,        // the result is finished in `staged`, not yet in place
    kStoppedShort,  // a failure (`failures`): the message file as it was (in
                    // place: as far as the rewrite got); an inconsistent
                    // HEADER and memory that cannot be had among them, whose
                    // exit codes end the run at once
  };
  Outcome outcome = Outcome::kNotStarted;
  // The index maps the old message numbers to new ones: the users' last-read
  // pointers must follow (kRewritten, kStaged).
  bool renumbered = false;
  // The removed messages appended to the archive (-s): to be cut back off it
  // when the message file ends up as it was.
  std::optional<ArchiveAppend> archived;
  std::unique_ptr<StagedFile> staged;  // kStaged; once placed, it keeps the new file locked
  MsgPhaseRecord record;               // the archive appended (-s) is `archived`
  // What went wrong, in the order it happened, unsaid: the program's table
  // words each and gives its exit code (kNotStarted, kStoppedShort; once
  // placed, a file perhaps not yet on disk).
  std::vector<Failure> failures;
};

// Runs the message phase on settings.msg_file_name, leaving the index for a
// user pass that follows. A failure is returned in `failures`, not said; the
// decision lines are said as they are taken. Refuses (kStoppedShort, nothing
// written) when the clock looks wrong: its year is not clock_year_plausible, or most
// messages are dated after today (most_dated_after_today). Otherwise removes
// the messages older than max_msg_age or dated after today (an Alert names
// how many and the newest date), then the oldest ones until max_msgs remain
// (an Alert names them when max_msgs is the default); renumbers the rest
// when asked; and rewrites the file when anything changes: in place with
// -pip and an unbroken chain, else through a temporary file that is returned
// staged and finished (synced unless a user pass follows a renumbering),
// for the run sequence to place or drop.
MsgPhaseResult purge_messages(const MsgPhaseSettings& settings, Platform& platform,
                              Reporter& report, MsgIndex& index);

}  // namespace pelkaro
