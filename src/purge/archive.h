// The -s archive: the messages the purge removes by age or by count are
// appended as readable text to NAME.NNN, NNN the day of the year, so the sysop
// keeps a record of what was dropped.
//
// Each run that archives adds a title, then for every removed message a
// separator line of dashes, a heading (date, time, from, to, subject) and the
// message text without its control lines (byte 1 at the start of a line) and
// routing lines ("SEEN-BY:" further down). The archive is a DOS text file:
// every line feed that reaches it is stored as CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "msgfile/index.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace pelkaro {

// Longest archive name accepted; a longer one is refused, never cut.
constexpr size_t kMaxArchiveName = 255;
// The byte that ends a line in a message text.
constexpr uint8_t kLineEndByte = 227;

// The message file name with everything from the last '.' of its file's own
// name (a '.' in a directory never counts) replaced by ".NNN", NNN the day of
// the year (0 for 1 January) in three digits, or with ".NNN" appended when
// that name holds no '.': bbs.d/MESSAGES gives bbs.d/MESSAGES.004.
std::string archive_file_name(const std::string& msg_file_name, int yday);

// The archive name cut at its first "M.", then the part after the last
// directory separator: TENNISM.004 gives TENNIS, MESSAGES.004 stays whole.
std::string conference_name(const std::string& archive_name);

// The title a run writes once before its messages (no line end after it).
std::string archive_title(const std::string& conference, const LocalTime& now);

// The line end and 72 dashes written before each message (no line end after).
std::string archive_separator();

// The heading shown before a message's text, from its 128-byte header block.
std::string archive_heading(const uint8_t* header_block);

// Drops the fill behind the text: going back from the last byte, every byte
// whose low seven bits are 32 or less becomes NUL, up to the first byte that is
// not fill. Never goes before `data`.
void trim_fill(uint8_t* data, size_t length);

// Turns the message text (the bytes behind the header block) into what the
// archive shows, in place: the text ends at its first NUL, byte 227 becomes a
// line feed, leading control lines go, and every later control or routing line
// goes with its own line end. Returns the new length.
size_t archived_text(uint8_t* text, size_t length);

// What a run added to an archive: the archive, its length before (-1 when
// the run created it), and the file as the run left it (device, inode and
// length), so that only that file, and only while nobody appended to it
// since, is cut back.
struct ArchiveAppend {
  std::string path;  // host path
  std::string name;  // for the reports
  int64_t length_before = -1;
  std::optional<FileIdentity> left_as;  // none when it could not be had
  int messages = 0;                     // the messages appended
  int64_t bytes = 0;                    // the bytes appended, title included
};

struct ArchiveResult {
  // Every removed message is in the archive, and the archive is durable:
  // only then may the rewrite drop them from the message file.
  bool complete = false;
  std::optional<ArchiveAppend> appended;  // complete: what to cut back if the purge does not land
  // Not complete: what went wrong, then what the cut back ran into, unsaid.
  std::vector<Failure> failures;
};

// Appends the active entries of `index` that go to the archive
// of the day beside `msg_file_name`, reading them from `msg_file` (open for
// reading; its read position is left anywhere), and makes the archive
// durable. A link at the archive's name is refused, never followed, and so
// is a name that would lie outside the message file's directory. An archive
// the run creates takes the message file's owner and group. Returns its
// failures, unsaid. Not complete when the name is too long, the archive cannot
// be opened, a write or sync failed or memory for a message ran out: what
// this run wrote is then cut back off again, and the message file must stay
// as it is.
ArchiveResult archive_removed_messages(const std::string& msg_file_name, const MsgIndex& index,
                                       File& msg_file, Platform& platform, Reporter& report);

// Cuts the archive back to what it held before the run (deletes it when the
// run created it) and makes that durable, so that a later run that removes
// the same messages does not archive them twice. Only the file this run
// appended to, and only while its length is still the one this run left it
// at: another file at the name, or one that grew or shrank since, is left as
// it is, with its failure. Returns the failure (none when cut back), unsaid.
Failure cut_back_archive(const ArchiveAppend& appended, FileSystem& fs);

}  // namespace pelkaro
