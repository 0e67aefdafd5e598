/*
 * Tests how messages removed from a message file are written to a dated text archive, from the
 * naming and text rules up to whole runs on an in-memory host. Parameterized cases pin the helpers
 * for names, title, message text and trailing fill. The run tests build a message file and a
 * matching index in step, call archive_removed_messages on the opened file, and compare the
 * archive's exact bytes, the console output and the returned result. Failures come back in that
 * result, so a test that checks their wording first hands them to report_failure. The cut-back
 * tests start from the appended record of a finished run, and the last ones check the archive's
 * owner and directory.
 */
#include "purge/archive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "msgfile/records.h"
#include "program/failure_table.h"
#include "support/case_names.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "testing/forwarding_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

const std::string kEnd = "\xE3";  // the message text's line end byte
// Part of the expected archive bytes, so the count of 72 has to match what the archive writes
// under the title and between messages.
const std::string kDashes(72, '-');

// --- Names ---------------------------------------------------------------

struct NameCase {
  const char* name;
  const char* msg_file_name;
  // Day of the year counted from zero, so 5 January is 4 and the last day of a leap year is 365.
  // It becomes a three-digit extension.
  int yday;
  const char* archive;
  const char* conference;
};

class ArchiveNames : public testing::TestWithParam<NameCase> {};

// Feeds the first result into the second call, because the conference name is taken from the
// archive's name and not from the message file's. TENNISM.DEF on day 4 gives TENNISM.004, which
// gives TENNIS.
TEST_P(ArchiveNames, FormsArchiveAndConferenceName) {
  const NameCase& c = GetParam();
  std::string archive = archive_file_name(c.msg_file_name, c.yday);
  EXPECT_EQ(archive, c.archive);
  EXPECT_EQ(conference_name(archive), c.conference);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveNames,
    testing::Values(NameCase{"fifth_of_january", "TENNISM.DEF", 4, "TENNISM.004", "TENNIS"},
                    NameCase{"first_of_january", "TENNISM.DEF", 0, "TENNISM.000", "TENNIS"},
                    NameCase{"last_day_of_leap_year", "TENNISM.DEF", 365, "TENNISM.365", "TENNIS"},
                    NameCase{"no_extension", "MESSAGES", 4, "MESSAGES.004", "MESSAGES.004"},
                    NameCase{"dot_in_directory_only", "C:\\BBS.V2\\TENNISM", 4,
                             "C:\\BBS.V2\\TENNISM.004", "TENNIS"},
                    NameCase{"extensionless_in_dotted_directory", "bbs.d/MESSAGES", 358,
                             "bbs.d/MESSAGES.358", "MESSAGES.358"},
                    NameCase{"dot_in_directory_and_name", "C:\\BBS.V2\\TENNISM.DEF", 4,
                             "C:\\BBS.V2\\TENNISM.004", "TENNIS"},
                    NameCase{"first_m_dot_in_directory", "C:\\BBSM.DIR\\TENNISM.DEF", 4,
                             "C:\\BBSM.DIR\\TENNISM.004", "BBS"},
                    NameCase{"slash_separated", "/SRV/BBS/TENNISM.DEF", 4, "/SRV/BBS/TENNISM.004",
                             "TENNIS"}),
    RowName());

// --- Title ---------------------------------------------------------------

struct TitleCase {
  const char* name;
  int year, month, day;
  const char* title;
};

class ArchiveTitle : public testing::TestWithParam<TitleCase> {};

// The clock's own local time supplies the day of the year, so the number in brackets is checked
// against the calendar date instead of being passed in.
TEST_P(ArchiveTitle, ShowsDateAndDayOfYear) {
  const TitleCase& c = GetParam();
  FixedClock clock(c.year, c.month, c.day);
  EXPECT_EQ(archive_title("TENNIS", clock.local_time(clock.now())), c.title);
}

// The bracketed number is the zero-based day, the same as in the archive's extension. 1 March 2024
// follows 31 + 29 days and so shows #060, while 31 December is #365 in a leap year and #364 in a
// common one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveTitle,
    testing::Values(
        TitleCase{"two_digit_day", 1992, 1, 5,
                  "PELKARO v2.01 Message archive for TENNIS conference, 05 Jan 1992 (#004)"},
        TitleCase{"leap_year_end", 1992, 12, 31,
                  "PELKARO v2.01 Message archive for TENNIS conference, 31 Dec 1992 (#365)"},
        TitleCase{"common_year_end", 1993, 12, 31,
                  "PELKARO v2.01 Message archive for TENNIS conference, 31 Dec 1993 (#364)"},
        TitleCase{"after_1999", 2024, 3, 1,
                  "PELKARO v2.01 Message archive for TENNIS conference, 01 Mar 2024 (#060)"}),
    RowName());

// --- Text transforms -----------------------------------------------------

struct TextCase {
  const char* name;
  std::string text;
  std::string shown;
};

class ArchivedText : public testing::TestWithParam<TextCase> {};

// The transform works in place and returns the new length. Bytes past that length are left over,
// so the comparison takes just the first part of the string.
TEST_P(ArchivedText, LeavesOutControlAndRoutingLines) {
  std::string text = GetParam().text;
  size_t length = archived_text(reinterpret_cast<uint8_t*>(&text[0]), text.size());
  EXPECT_EQ(text.substr(0, length), GetParam().shown);
}

// A line that starts with byte 01 is dropped wherever it stands, but a SEEN-BY: line is dropped
// only when a line end comes before it, so one at the very start of the text is kept. A dropped
// line takes its own line end along: Hi, SEEN-BY: 1/2, SEEN-BY: 3/4, Bye becomes Hi, Bye with no
// empty line between. The match is case-sensitive, a raw line feed counts as a line end, a raw
// carriage return does not, and a NUL ends the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchivedText,
    testing::Values(
        TextCase{"line_end_bytes_become_line_feeds", "one" + kEnd + "two" + kEnd, "one\ntwo\n"},
        TextCase{"no_final_line_end", "one" + kEnd + "two", "one\ntwo"},
        TextCase{"two_control_lines_at_start", "\x01MSGID: 1" + kEnd + "\x01PID: X" + kEnd + "Hi",
                 "Hi"},
        TextCase{"control_line_alone_without_line_end", "\x01MSGID: 1", ""},
        TextCase{"seen_by_at_start_kept", "SEEN-BY: 1/2" + kEnd + "Hi", "SEEN-BY: 1/2\nHi"},
        TextCase{"seen_by_further_down_joins_lines",
                 "Hi" + kEnd + "SEEN-BY: 1/2" + kEnd + "SEEN-BY: 3/4" + kEnd + "Bye", "Hi\nBye"},
        TextCase{"control_line_further_down", "Hi" + kEnd + "\x01PATH: 1" + kEnd + "Bye",
                 "Hi\nBye"},
        TextCase{"lower_case_seen_by_kept", "Hi" + kEnd + "seen-by: 1/2" + kEnd,
                 "Hi\nseen-by: 1/2\n"},
        TextCase{"seen_by_inside_a_line_kept", "Hi SEEN-BY: 1" + kEnd, "Hi SEEN-BY: 1\n"},
        TextCase{"last_line_without_line_end_removed_to_end", "Hi" + kEnd + "SEEN-BY: 1/2", "Hi\n"},
        TextCase{"empty_first_line_after_control_line",
                 "\x01X" + kEnd + kEnd + "SEEN-BY: 1" + kEnd + "Hi", "\nHi"},
        TextCase{"raw_line_feed_is_a_line_end", "Hi\nSEEN-BY: 1" + kEnd + "Bye", "Hi\nBye"},
        TextCase{"raw_carriage_return_is_not", "Hi\rSEEN-BY: 1" + kEnd, "Hi\rSEEN-BY: 1\n"},
        TextCase{"nul_ends_the_text", std::string("Hi") + kEnd + "cut" + '\0' + "gone" + kEnd,
                 "Hi\ncut"}),
    RowName());

struct TrimCase {
  const char* name;
  std::string data;
  std::string trimmed;
};

class TrimFill : public testing::TestWithParam<TrimCase> {};

// The length of the data does not change: trailing fill is overwritten with NUL bytes, and
// archived_text then takes the first NUL as the end of the text. Comparing whole strings checks
// the overwritten bytes too.
TEST_P(TrimFill, TurnsTrailingFillIntoNul) {
  std::string data = GetParam().data;
  trim_fill(reinterpret_cast<uint8_t*>(&data[0]), data.size());
  EXPECT_EQ(data, GetParam().trimmed);
}

// Expected values with NUL bytes in them are built with an explicit length, since a plain literal
// would stop at the first NUL. A0 and 80 are a blank and a NUL with the top bit set, and both
// count as fill. The line end byte E3 also has its top bit set, yet it must survive, because it
// closes the last line of the message. Trimming stops at the first byte from the end that is not
// fill, so the blank inside "a b" stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimFill,
    testing::Values(TrimCase{"blanks_and_control_bytes", std::string("ab \t\x01 \0 ", 8),
                             std::string("ab\0\0\0\0\0\0", 8)},
                    TrimCase{"top_bit_fill", "ab\xA0\x80\xA0", std::string("ab\0\0\0", 5)},
                    TrimCase{"stops_at_first_text_byte", "a b  ", std::string("a b\0\0", 5)},
                    TrimCase{"keeps_line_end_byte", "ab\xE3  ", std::string("ab\xE3\0\0", 5)},
                    TrimCase{"all_fill", "   ", std::string(3, '\0')}),
    RowName());

// --- The archive written from a message file ----------------------------

// The heading of a message made by add_message, as the archive stores it.
std::string heading(int number, const std::string& date) {
  std::string subject = "Subject of " + std::to_string(number);
  return "\r\nDate: " + date + ", 12:34:56\r\nFrom: JOHN SENDER" + std::string(20, ' ') +
         "\r\nTo:   ALL" + std::string(19, ' ') + "\r\nSubj: " + subject +
         std::string(25 - subject.size(), ' ') + "\r\n\r\n";
}

const std::string kTitle =
    "PELKARO v2.01 Message archive for TENNIS conference, 05 Jan 1992 (#004)";
// Has no line end of its own after the dashes, because heading() starts with one.
const std::string kSeparator = "\r\n" + kDashes;

// Archives as the rewrite does, then has the program's table say the failures
// the archive returned; the archive itself says none of them.
ArchiveResult archive_and_say(TestHost& h, const std::string& name, const MsgIndex& index,
                              File& msgs, Platform& platform) {
  ArchiveResult r = archive_removed_messages(name, index, msgs, platform, h.report);
  EXPECT_EQ(h.console.output().find("\r!"), std::string::npos) << "said by the archive itself";
  for (const Failure& f : r.failures) report_failure(f, RunOptions{}, h.report);
  return r;
}

// Keeps the message file and the index in step: removed() and kept() add to both, and archive()
// then puts the finished file on the host and runs. Messages must therefore be added before
// archive() is called, since the file's bytes are copied to the host at that point.
class ArchiveRemovedMessages : public testing::Test {
 protected:
  // The index takes its memory from the host's allocator before any entry can be appended. The
  // tests that build their own host repeat these steps as far as they need them.
  void SetUp() override {
    ASSERT_TRUE(index.allocate(host.alloc));
    host.console.set_output_is_terminal(true);  // the progress is drawn
    host.report.refresh_time();
  }

  // A message the selection removed (by age) or kept.
  void removed(int number, const std::string& date, int blocks, const std::string& text = "") {
    add(number, date, blocks, text, MsgFate::kTooOld);
  }
  void kept(int number, const std::string& date, int blocks, const std::string& text = "") {
    add(number, date, blocks, text, MsgFate::kStays);
  }

  // Puts the message file on the host, archives, and returns the archive's bytes.
  std::string archive(const std::string& archive_path = "TENNISM.004") {
    host.mem.add_file("TENNISM.DEF", file.bytes());
    auto msgs = opened(host.platform.fs, "TENNISM.DEF", OpenMode::kRead);
    result = archive_and_say(host, name, index, *msgs, host.platform);
    complete = result.complete;
    return host.file_text(archive_path);
  }

  TestHost host;
  std::string name = "TENNISM.DEF";  // the message file's DOS name
  MsgIndex index;
  MsgFileBuilder file;
  ArchiveResult result;
  bool complete = false;

 private:
  void add(int number, const std::string& date, int blocks, const std::string& text, MsgFate fate) {
    // The builder returns the record where the message starts, and the index stores it as a byte
    // offset. `blocks` counts the heading record too, so a message of 2 blocks has 128 bytes of
    // text and one of 1 block has none.
    int at = file.add_message(number, date, blocks, true, text);
    MsgIndexEntry entry{static_cast<int16_t>(number),
                        static_cast<int16_t>(number),
                        static_cast<int16_t>(blocks),
                        0,
                        record_offset(at),
                        fate};
    ASSERT_TRUE(index.append(host.alloc, entry));
  }
};

// The archive's directory is synced when the run made the archive, so that
// its name is on disk before any message leaves the message file; an
// archive that stood with text in it needs only its own sync.
struct CountingDirectorySyncs : ForwardingFileSystem {
  using ForwardingFileSystem::ForwardingFileSystem;
  Status sync_directory(const std::string& path) override {
    ++syncs;
    return ForwardingFileSystem::sync_directory(path);
  }
  int syncs = 0;
};

// An archive that exists but is empty is treated like a new one and costs one directory sync. The
// counter sits in front of the host's file system and goes in through a Platform built by hand, so
// the calls of this one run are counted from zero for each case.
TEST_F(ArchiveRemovedMessages, TheDirectoryIsSyncedOnlyForAnArchiveTheRunMade) {
  removed(1, "01-01-90", 1);
  const struct {
    const char* name;
    std::optional<std::string> before;  // the archive's text before the run
    int syncs;
  } cases[] = {{"new", std::nullopt, 1}, {"empty", "", 1}, {"with_text", "earlier\r\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost h;
    // No value means the archive does not exist; an empty string means it exists with length 0.
    if (c.before) h.mem.add_file("TENNISM.004", bytes_of(*c.before));
    h.mem.add_file("TENNISM.DEF", file.bytes());
    h.report.refresh_time();
    CountingDirectorySyncs counting(h.faults);
    Platform platform{counting, h.console, h.clock, h.alloc};
    auto msgs = opened(platform.fs, "TENNISM.DEF", OpenMode::kRead);
    const ArchiveResult r = archive_removed_messages(name, index, *msgs, platform, h.report);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(counting.syncs, c.syncs);
  }
}

TEST_F(ArchiveRemovedMessages, WritesTitleThenEachRemovedMessageAsDosText) {
  // Shows the line ends on their way out: E3 becomes CR LF, while the raw CR in "Hel\rlo" passes
  // through unchanged. The control line and the trailing blanks are gone.
  removed(3, "01-02-91", 2, "Hel\rlo" + kEnd + "\x01PATH: 1/2" + kEnd + "world" + kEnd + "   ");
  kept(4, "01-03-91", 2, "This one stays.");
  // The 120 x's, the line feed, "cross" and its line end fill bytes 0 to 126, so the S of SEEN-BY
  // is the last byte of the first text block and the rest of the word is in the next. The line is
  // recognized only if the blocks are joined before they are searched. Its "\rend" goes with it,
  // because a carriage return does not end a line.
  removed(5, "01-04-91", 3, std::string(120, 'x') + "\ncross" + kEnd + "SEEN-BY: 1/2\rend");

  EXPECT_EQ(archive(), kTitle + kSeparator + heading(3, "01-02-91") + "Hel\rlo\r\nworld\r\n" +
                           kSeparator + heading(5, "01-04-91") + std::string(120, 'x') +
                           "\r\ncross\r\n");
  EXPECT_EQ(host.console.output(), "\r\x1b[K  Archiving old msgs.\r\x1b[K");
  EXPECT_TRUE(complete);
}

// No line end is added after a message, and none is needed, because the separator starts with one.
// The 127 blanks plus a line end fill the text block exactly; the line end stops the trimming, so
// the blanks before it are text and stay.
TEST_F(ArchiveRemovedMessages, TextWithoutLineEndIsFollowedDirectlyByNextSeparator) {
  removed(1, "01-02-91", 2, "no line end");
  removed(2, "01-02-91", 2, std::string(127, ' ') + kEnd);  // blanks, then a kept line end
  removed(3, "01-02-91", 2, "");                            // blanks only

  EXPECT_EQ(archive(), kTitle + kSeparator + heading(1, "01-02-91") + "no line end" + kSeparator +
                           heading(2, "01-02-91") + std::string(127, ' ') + "\r\n" + kSeparator +
                           heading(3, "01-02-91"));
}

TEST_F(ArchiveRemovedMessages, HeadingFieldsKeepFixedWidthsAndStopAtNul) {
  removed(1, "01-02-91", 1);
  // The message has one block, so the last record written is its heading. The explicit length of 4
  // carries the NUL into the record.
  file.patch_record(file.next_record() - 1, kFromNameAt, std::string("JOE\0", 4));

  // A name cut short by a NUL is padded on the left to the same 31 characters: 28 blanks and JOE.
  // The other fields hold blanks after their text in the record itself, which is why those appear
  // on the right.
  EXPECT_EQ(archive(), kTitle + kSeparator + "\r\nDate: 01-02-91, 12:34:56\r\nFrom: " +
                           std::string(28, ' ') + "JOE\r\nTo:   ALL" + std::string(19, ' ') +
                           "\r\nSubj: Subject of 1" + std::string(13, ' ') + "\r\n\r\n");
}

// The DOS path is in upper case and the host's names are partly in lower case, so both the
// directory and the existing archive must be found without regard to case. A second file
// TENNISM.004 beside tennism.004 would split the archive. The title follows the earlier text
// directly because that text has no line end.
TEST_F(ArchiveRemovedMessages, SecondRunAppendsTitleOnSameLineToArchiveOfAnyCase) {
  host.mem.add_directory("/bbs");
  host.mem.add_file("/bbs/tennism.004", bytes_of("earlier text"));
  removed(1, "01-02-91", 2, "Bye");
  host.mem.add_file("/bbs/TENNISM.DEF", file.bytes());
  auto msgs = opened(host.platform.fs, "/bbs/TENNISM.DEF", OpenMode::kRead);

  ArchiveResult done =
      archive_removed_messages("/BBS/TENNISM.DEF", index, *msgs, host.platform, host.report);
  ASSERT_TRUE(done.complete && done.appended);
  // The length of "earlier text" in bytes, which a later cut-back needs to restore the file.
  EXPECT_EQ(done.appended->length_before, 12) << "what to cut back to";

  EXPECT_EQ(host.file_text("/bbs/tennism.004"),
            "earlier text" + kTitle + kSeparator + heading(1, "01-02-91") + "Bye");
  EXPECT_FALSE(host.mem.has_file("/bbs/TENNISM.004"));
}

TEST_F(ArchiveRemovedMessages, MessageOfManyBlocksIsArchivedWhole) {
  std::string text;
  for (int line = 0; text.size() < 600 * 128; ++line) text += "line " + std::to_string(line) + kEnd;
  // One of the 600 blocks is the heading, which leaves 599 * 128 = 76672 bytes of text. The cut
  // may fall inside a line or on its end, so the last byte is set to Z: it is not fill, and it
  // proves that the end of the text arrived.
  text.resize(599 * 128);
  text.back() = 'Z';
  removed(1, "01-02-91", 600, text);

  std::string got = archive();
  size_t lines = 0;
  // Counted after the resize and the Z, since both can change the number of line ends. Each of
  // them grows from one byte to CR LF, so the archive is longer than the text by this count.
  for (char c : text) lines += c == kEnd[0];
  std::string want_start = kTitle + kSeparator + heading(1, "01-02-91") + "line 0\r\nline 1\r\n";
  EXPECT_EQ(got.substr(0, want_start.size()), want_start);
  EXPECT_EQ(got.size(), kTitle.size() + kSeparator.size() + heading(1, "01-02-91").size() +
                            text.size() + lines);
  EXPECT_EQ(got.back(), 'Z');
}

// The runs of one and two messages elsewhere show one dot, and 33 messages show two. The last
// heading is looked up as well, so that the progress is not all that is checked.
TEST_F(ArchiveRemovedMessages, ShowsOneDotPer32Messages) {
  for (int n = 1; n <= 33; ++n) removed(n, "01-02-91", 1);

  std::string got = archive();

  EXPECT_EQ(host.console.output(), "\r\x1b[K  Archiving old msgs..\r\x1b[K");
  EXPECT_NE(got.find(heading(33, "01-02-91")), std::string::npos);
}

// --- Failures -------------------------------------------------------------

TEST_F(ArchiveRemovedMessages, ArchiveThatCannotBeOpenedIsReportedAndNothingIsWritten) {
  removed(1, "01-02-91", 2, "Bye");
  host.mem.set_read_only_directory(".", true);

  archive();

  EXPECT_EQ(host.console.output(), "\r! Error opening TENNISM.004: read-only directory.\n");
  EXPECT_EQ(host.mem.all_files(), std::vector<std::string>{"TENNISM.DEF"});
  EXPECT_FALSE(complete);
}

// The name has 251 + 5 = 256 characters, and .DEF and .004 are equally long, so the archive's name
// is just as long. Cutting it would put the messages into a file of another name. The next test
// holds the limit from the other side, with 250 + 5 = 255.
TEST_F(ArchiveRemovedMessages, NameOver255CharactersIsRefusedNotCut) {
  name = std::string(251, 'A') + "M.DEF";  // archive name of 256 characters
  removed(1, "01-02-91", 2, "Bye");

  archive();

  EXPECT_EQ(host.console.output(), "\r! Archive file name too long, nothing archived.\n");
  EXPECT_EQ(host.mem.all_files(), std::vector<std::string>{"TENNISM.DEF"});
  EXPECT_FALSE(complete) << "nothing archived is no complete archive";
}

TEST_F(ArchiveRemovedMessages, NameOf255CharactersIsUsed) {
  name = std::string(250, 'A') + "M.DEF";
  removed(1, "01-02-91", 2, "Bye");

  std::string got = archive(std::string(250, 'A') + "M.004");

  EXPECT_EQ(got.substr(got.size() - 3), "Bye");
  EXPECT_TRUE(complete);
}

// An archive that is not complete is cut back to what it held before the
// run: deleted when the run made it, else back to its earlier text.
TEST_F(ArchiveRemovedMessages, NoMemoryForABufferCutsTheArchiveBack) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "archive of an earlier run" : "new archive");
    TestHost h;
    h.console.set_output_is_terminal(true);
    h.report.refresh_time();
    MsgFileBuilder b;
    MsgIndex idx;
    ASSERT_TRUE(idx.allocate(h.alloc));
    for (int n = 1; n <= 3; ++n) {
      // The second message is one block larger than the others. The memory limit set below lets
      // the first one through and stops here, after the title and one message are already in the
      // archive.
      int at = b.add_message(n, "01-02-91", n == 2 ? 3 : 2, true, "text");
      ASSERT_TRUE(idx.append(h.alloc, MsgIndexEntry{int16_t(n), int16_t(n), int16_t(n == 2 ? 3 : 2),
                                                    0, record_offset(at), MsgFate::kTooOld}));
    }
    h.mem.add_file("TENNISM.DEF", b.bytes());
    if (earlier) h.mem.add_file("TENNISM.004", bytes_of("earlier text"));
    auto msgs = opened(h.platform.fs, "TENNISM.DEF", OpenMode::kRead);
    // Measured once the index and the opened file hold their memory, so that the limit leaves room
    // for the message buffers alone and the final comparison shows a leak as a difference.
    size_t held_before = h.alloc.in_use();
    h.alloc.set_limit(held_before + 2 * kRecordSize);  // room for two blocks only

    const ArchiveResult r = archive_and_say(h, name, idx, *msgs, h.platform);
    EXPECT_FALSE(r.complete);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].step, FailedStep::kArchiveNoMemory);
    // The archive is cut back and the messages are still in the message file, so the run ends with
    // the code for a data failure.
    EXPECT_EQ(exit_code_of(r.failures[0]), kExitDataFailure) << "nothing is lost: not exit code 2";

    EXPECT_EQ(h.mem.has_file("TENNISM.004"), earlier);
    if (earlier) {
      EXPECT_EQ(h.file_text("TENNISM.004"), "earlier text");
    }
    EXPECT_EQ(h.console.output(),
              "\r\x1b[K  Archiving old msgs.\r! ! Error allocating memory for messages buffer.\n");
    EXPECT_EQ(h.alloc.in_use(), held_before);  // the first message's buffer was given back
  }
}

TEST_F(ArchiveRemovedMessages, AFailedWriteIsReportedOnceAndCutBack) {
  removed(1, "01-02-91", 2, "first");
  removed(2, "01-02-91", 2, "second");
  removed(3, "01-02-91", 2, "third");
  host.mem.add_file("TENNISM.DEF", file.bytes());
  auto msgs = opened(host.platform.fs, "TENNISM.DEF", OpenMode::kRead);
  // Changing calls: 1 the archive's creation, 2 the title, 3 the first message.
  host.faults.arm(FaultFileSystem::Fault::kFailOnce, 4);

  EXPECT_FALSE(archive_and_say(host, name, index, *msgs, host.platform).complete);

  EXPECT_FALSE(host.mem.has_file("TENNISM.004"));
  EXPECT_EQ(host.console.output(),
            "\r\x1b[K  Archiving old msgs.\r! Error writing TENNISM.004: injected fault.\n");
}

TEST_F(ArchiveRemovedMessages, ALinkAtTheArchiveNameIsRefusedNeverFollowed) {
  // One target exists and the other does not. Following the link would append to the first and
  // create the second, so the checks below cover both outcomes.
  for (const char* target : {"/etc/passwd", "/etc/nowhere"}) {
    SCOPED_TRACE(target);
    TestHost h;
    h.console.set_output_is_terminal(true);
    h.report.refresh_time();
    h.mem.add_file("/etc/passwd", bytes_of("root:x:0:0"));
    h.mem.add_symlink("TENNISM.004", target);
    MsgIndex idx;
    ASSERT_TRUE(idx.allocate(h.alloc));
    MsgFileBuilder b;
    int at = b.add_message(1, "01-02-91", 1);
    ASSERT_TRUE(
        idx.append(h.alloc, MsgIndexEntry{1, 1, 1, 0, record_offset(at), MsgFate::kTooOld}));
    h.mem.add_file("TENNISM.DEF", b.bytes());
    auto msgs = opened(h.platform.fs, "TENNISM.DEF", OpenMode::kRead);

    EXPECT_FALSE(archive_and_say(h, name, idx, *msgs, h.platform).complete);

    EXPECT_EQ(h.console.output(), "\r! Error opening TENNISM.004: is a link.\n");
    EXPECT_EQ(h.file_text("/etc/passwd"), "root:x:0:0");
    EXPECT_FALSE(h.mem.has_file("/etc/nowhere"));
  }
}

// --- Cutting back ----------------------------------------------------------

// What may happen to the archive between the run's append and its cut-back:
// nothing, or another run (another conference sharing the name, a sysop)
// writes to it or puts another file there.
struct Meanwhile {
  const char* name;
  void (*act)(MemFileSystem& mem);
  // True where the archive is still as the run left it, and the cut-back is expected to take
  // place.
  bool cut_back;
};

void nothing(MemFileSystem&) {}
void other_run_appends(MemFileSystem& mem) {
  auto other = opened(mem, "TENNISM.004", OpenMode::kAppend);
  other->write("+golf", 5);
}
// Keeps the length equal on purpose: comparing lengths alone would take this file for the run's
// own archive, so the cut-back also has to tell one file from another of the same name.
void replaced_by_one_as_long(MemFileSystem& mem) {
  const std::vector<uint8_t> now = mem.contents("TENNISM.004");
  EXPECT_TRUE(mem.remove("TENNISM.004").ok());
  mem.add_file("TENNISM.004", std::vector<uint8_t>(now.size(), 'R'));
}
// Three bytes is less than either variant of the archive holds, so this case covers a file that
// became shorter, as the appending run covers one that grew.
void cut_by_someone(MemFileSystem& mem) {
  auto other = opened(mem, "TENNISM.004", OpenMode::kReadWrite);
  other->truncate(3);
}

TEST(CutBackArchive, OnlyTheFileThisRunLeftAndOnlyWhileNobodyChangedItsLength) {
  const Meanwhile cases[] = {{"nothing", nothing, true},
                             {"another run appends", other_run_appends, false},
                             {"replaced by a file as long", replaced_by_one_as_long, false},
                             {"cut by someone", cut_by_someone, false}};
  for (const Meanwhile& c : cases) {
    // Each event runs against both forms of cutting back: deleting an archive the run made, and
    // truncating one that held text before.
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (earlier ? ", earlier archive" : ""));
      TestHost h;
      h.console.set_output_is_terminal(true);
      h.report.refresh_time();
      MsgIndex idx;
      ASSERT_TRUE(idx.allocate(h.alloc));
      MsgFileBuilder b;
      int at = b.add_message(1, "01-02-91", 2, true, "Bye");
      ASSERT_TRUE(
          idx.append(h.alloc, MsgIndexEntry{1, 1, 2, 0, record_offset(at), MsgFate::kBeyondCount}));
      h.mem.add_file("TENNISM.DEF", b.bytes());
      if (earlier) h.mem.add_file("TENNISM.004", bytes_of("earlier text"));
      auto msgs = opened(h.platform.fs, "TENNISM.DEF", OpenMode::kRead);
      ArchiveResult done =
          archive_removed_messages("TENNISM.DEF", idx, *msgs, h.platform, h.report);
      ASSERT_TRUE(done.complete && done.appended);
      c.act(h.mem);
      // Taken after the event and before the cut-back, so that a refused cut-back can be shown to
      // leave every byte as it was.
      const std::vector<uint8_t> before_cut = h.mem.contents("TENNISM.004");
      h.console.clear_output();

      // The result is reported even when nothing failed. In that case report_failure must print
      // nothing, which the empty output below checks.
      report_failure(cut_back_archive(*done.appended, h.platform.fs), RunOptions{}, h.report);

      if (c.cut_back) {
        EXPECT_EQ(h.mem.has_file("TENNISM.004"), earlier);
        if (earlier) {
          EXPECT_EQ(h.file_text("TENNISM.004"), "earlier text");
        }
        EXPECT_EQ(h.console.output(), "");
      } else {
        EXPECT_EQ(h.mem.contents("TENNISM.004"), before_cut);
        EXPECT_EQ(h.console.output(),
                  "\r! TENNISM.004 is no longer the archive as this run left it: not cut back, "
                  "the messages this run archived stay in it.\n");
      }
    }
  }
}

// Passes every call on; the first time `path` is opened for reading and
// writing, another file takes its name right behind the opening.
class ReplacedBehindTheOpen : public ForwardingFileSystem {
 public:
  ReplacedBehindTheOpen(MemFileSystem& mem, std::string path)
      : ForwardingFileSystem(mem), mem_(mem), path_(std::move(path)) {}
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    // The real open comes first, so the caller's handle belongs to the old file while the name
    // already leads to the new one. Swapping before the open would hand the caller the new file
    // and test a different case.
    const Status opened = ForwardingFileSystem::open(path, mode, file);
    if (path == path_ && mode == OpenMode::kReadWrite && !done_) {
      done_ = true;
      EXPECT_TRUE(mem_.remove(path_).ok());
      mem_.add_file(path_, bytes_of("another run's archive"));
    }
    return opened;
  }

 private:
  MemFileSystem& mem_;
  std::string path_;
  bool done_ = false;
};

// The archive was made by this run, so the cut-back would normally delete it by name. The hook
// replaces it once it is open, which means the name has to be checked again after the opening, or
// another run's archive would be deleted.
TEST_F(ArchiveRemovedMessages, ANewFileAtTheNameAfterTheCheckIsNeverDeleted) {
  removed(1, "01-02-91", 2, "Bye");
  archive();
  ASSERT_TRUE(complete && result.appended);
  ReplacedBehindTheOpen hook(host.mem, "TENNISM.004");

  host.console.clear_output();
  report_failure(cut_back_archive(*result.appended, hook), RunOptions{}, host.report);

  EXPECT_EQ(host.file_text("TENNISM.004"), "another run's archive");
  EXPECT_EQ(host.console.output(),
            "\r! Error cutting back TENNISM.004: the archive was replaced.\n");
}

// Passes every call on; the first look into `dir` makes the directory
// `appears`, as a sysop's or another program's mkdir between two lookups of
// one run would.
class DirectoryAppearsAfterALook : public ForwardingFileSystem {
 public:
  DirectoryAppearsAfterALook(MemFileSystem& mem, std::string dir, std::string appears)
      : ForwardingFileSystem(mem), mem_(mem), dir_(std::move(dir)), appears_(std::move(appears)) {}
  Status list_directory(const std::string& path, std::vector<std::string>* names) override {
    // The listing is taken before the directory is made, so the first caller still sees the old
    // names and only later lookups find the new one.
    const Status listed = ForwardingFileSystem::list_directory(path, names);
    if (path == dir_ && !done_) {
      done_ = true;
      mem_.add_directory(appears_);
    }
    return listed;
  }

 private:
  MemFileSystem& mem_;
  std::string dir_, appears_;
  bool done_ = false;
};

TEST_F(ArchiveRemovedMessages, AnArchiveNameThatResolvesIntoAnotherDirectoryIsRefused) {
  removed(1, "01-02-91", 2, "Bye");
  host.mem.add_file("/srv/bbs/TENNISM.DEF", file.bytes());
  auto msgs = opened(host.platform.fs, "/srv/bbs/TENNISM.DEF", OpenMode::kRead);
  // The archive's name finds /srv/bbs; the message file's, looked up right
  // after, finds the new /SRV/BBS, which matches exactly.
  DirectoryAppearsAfterALook hook(host.mem, "/", "/SRV/BBS");
  Platform platform{hook, host.console, host.clock, host.alloc};

  // Without the hook both names would lead to /srv/bbs. The two lookups disagree here, and the run
  // must stop before it writes in either directory; the list of files below confirms that.
  EXPECT_FALSE(archive_and_say(host, "/SRV/BBS/TENNISM.DEF", index, *msgs, platform).complete);

  EXPECT_EQ(host.console.output(),
            "\r! Archive file /SRV/BBS/TENNISM.004 would not lie beside /SRV/BBS/TENNISM.DEF, "
            "nothing archived.\n");
  EXPECT_EQ(host.mem.all_files(), std::vector<std::string>{"/srv/bbs/TENNISM.DEF"});
}

// --- Owner ----------------------------------------------------------------

TEST_F(ArchiveRemovedMessages, ANewArchiveIsTheMessageFilesOwnersAnOldOneKeepsItsOwn) {
  removed(1, "01-02-91", 2, "Bye");
  host.mem.add_directory("/bbs");
  host.mem.add_file("/bbs/TENNISM.DEF", file.bytes());
  EXPECT_TRUE(host.mem.set_owner("/bbs/TENNISM.DEF", 1000, 100).ok());
  host.mem.add_file("/bbs/GOLFM.004", bytes_of("earlier text"));
  EXPECT_TRUE(host.mem.set_owner("/bbs/GOLFM.004", 1001, 101).ok());
  host.mem.add_file("/bbs/GOLFM.DEF", file.bytes());
  EXPECT_TRUE(host.mem.set_owner("/bbs/GOLFM.DEF", 1000, 100).ok());
  host.mem.set_creator(0, 0);  // a run as root
  auto msgs = opened(host.platform.fs, "/bbs/TENNISM.DEF", OpenMode::kRead);

  ASSERT_TRUE(archive_removed_messages("/bbs/TENNISM.DEF", index, *msgs, host.platform, host.report)
                  .complete);
  // The handle opened on TENNISM.DEF serves this run as well: both message files hold the same
  // bytes, so the offsets in the index fit.
  ASSERT_TRUE(archive_removed_messages("/bbs/GOLFM.DEF", index, *msgs, host.platform, host.report)
                  .complete);

  uint32_t user = 0, group = 0;
  ASSERT_TRUE(host.mem.get_owner("/bbs/TENNISM.004", &user, &group));
  EXPECT_EQ(user, 1000u);
  EXPECT_EQ(group, 100u);
  ASSERT_TRUE(host.mem.get_owner("/bbs/GOLFM.004", &user, &group));
  EXPECT_EQ(user, 1001u);
  EXPECT_EQ(group, 101u);
}

TEST_F(ArchiveRemovedMessages, AnArchiveBesideAnExtensionlessFileStaysInItsDirectory) {
  removed(1, "01-02-91", 2, "Bye");
  host.mem.add_directory("/srv/bbs.d");
  host.mem.add_file("/srv/bbs.d/MESSAGES", file.bytes());
  auto msgs = opened(host.platform.fs, "/srv/bbs.d/MESSAGES", OpenMode::kRead);

  ArchiveResult done =
      archive_removed_messages("/SRV/BBS.D/MESSAGES", index, *msgs, host.platform, host.report);

  ASSERT_TRUE(done.complete && done.appended);
  // The record holds the path as the host spells it, not the upper-case DOS name that was passed
  // in. The extension is added to the file's name; taking the dot of bbs.d for its start would
  // place the archive outside the directory.
  EXPECT_EQ(done.appended->path, "/srv/bbs.d/MESSAGES.004");
  EXPECT_EQ(host.mem.all_files(),
            (std::vector<std::string>{"/srv/bbs.d/MESSAGES", "/srv/bbs.d/MESSAGES.004"}));
}

}  // namespace
}  // namespace pelkaro
