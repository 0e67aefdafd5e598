/*
 * Builds small message files in memory, runs scan_message_file over them, and checks the counts,
 * the index entries, the result flags and the exact console text. A builder lays out the records
 * and may then damage one or rewrite a HEADER field; its bytes go into the test host's file
 * system, and the scan reads them from there. Record positions matter throughout: with n NODE
 * records the first message stands on record n + 2, and each later one starts where the block
 * count before it leads. The last test drives the scan without the fixture because it needs an
 * index that holds no memory yet.
 */
#include "msgfile/scan.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/day_number.h"
#include "base/exit_codes.h"
#include "program/failure_table.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

// Also appears word for word in the expected text of the inconsistent-header failure, so the two
// must change together.
constexpr const char* kPath = "/bbs/TENNISM.DEF";
// The same day as day_number(92, 1, 5), which the scans take as today, so a message posted on
// kToday has age 0.
constexpr const char* kToday = "01-05-92";

struct ScanFixture {
  explicit ScanFixture(const std::vector<uint8_t>& file, bool quiet = false) : quiet(quiet) {
    // The file has to exist before it is opened further down, and the index gets its table here so
    // that the scan starts with room for entries.
    host.mem.add_file(kPath, file);
    host.console.set_output_is_terminal(true);  // the progress is drawn
    EXPECT_TRUE(index.allocate(host.alloc));
    msg = opened(host.platform.fs, kPath, OpenMode::kRead);
  }
  // Scans and returns the number of header blocks found.
  int scan() {
    result =
        scan_message_file(*msg, kPath, day_number(92, 1, 5), quiet, host.report, host.alloc, index);
    return result.headers_found;
  }
  // Message numbers in index order. Killed messages get no entry, so this list can be shorter than
  // headers_found.
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (size_t i = 0; i < index.count(); ++i) out.push_back(index[i].number);
    return out;
  }
  // Declared before index and msg, so it is destroyed after them: the file system and allocator
  // they were set up with outlive both.
  TestHost host;
  bool quiet;
  MsgIndex index;
  ScanResult result;
  std::unique_ptr<File> msg;
};

// Three NODE records put message 1 on record 5. Its 4 blocks lead to record 9, one block more
// leads to 10, and message 3 fills records 10 to 16. The blank record after it is free space and
// adds nothing to the count.
TEST(ScanMessageFile, WalksTheChainByBlockCounts) {
  MsgFileBuilder b(3);
  EXPECT_EQ(b.add_message(1, kToday, 4), 5);
  EXPECT_EQ(b.add_message(2, kToday, 1), 9);
  EXPECT_EQ(b.add_message(3, kToday, 7), 10);
  b.add_blank_record();
  ScanFixture f(b.bytes());
  EXPECT_EQ(f.scan(), 3);
  EXPECT_EQ(f.numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(f.index[1].file_offset, record_offset(9));
  EXPECT_EQ(f.index[2].blocks, 7);
  EXPECT_FALSE(f.result.link_repaired);
  EXPECT_EQ(f.host.console.output(), "\r\x1b[K\r  Found 00003 active msgs.\n");
}

// The last argument of add_message is false for a killed message. The messages stand on records 3,
// 5 and 8; if the killed one on 3 did not move the walk by its 2 blocks, message 2 would not be
// reached at its header.
TEST(ScanMessageFile, KilledMessagesAreCountedNotIndexedAndStillMoveTheWalk) {
  MsgFileBuilder b(1);
  b.add_message(1, kToday, 2, false);
  b.add_message(2, kToday, 3, true);
  b.add_message(3, kToday, 1, false);
  ScanFixture f(b.bytes());
  EXPECT_EQ(f.scan(), 3);
  EXPECT_EQ(f.numbers(), (std::vector<int>{2}));
  EXPECT_EQ(f.result.killed_count, 2);
}

TEST(ScanMessageFile, AgesCountFromTodayAndAreNegativeForLaterDates) {
  MsgFileBuilder b(1);
  b.add_message(1, "01-05-92");
  b.add_message(2, "01-06-92");
  b.add_message(3, "12-05-91");
  b.add_message(4, "13-05-91");  // no such month: counted as posted today
  b.add_message(5, "01-05-26");  // 2026
  ScanFixture f(b.bytes());
  f.scan();
  const MsgIndex& index = f.index;
  EXPECT_EQ(index[0].age_days, 0);
  EXPECT_EQ(index[1].age_days, -1);
  // Dates are month-day-year: from December 5 to January 5 is 31 days.
  EXPECT_EQ(index[2].age_days, 31);
  EXPECT_EQ(index[3].age_days, 0);
  // The year 26 is taken as 2026, 34 years after 1992. Every year counts 365 days here, so leap
  // days do not appear in the age.
  EXPECT_EQ(index[4].age_days, -34 * 365);
}

TEST(ScanMessageFile, AnOverwrittenHeaderBlockIsSkippedToTheNextOne) {
  MsgFileBuilder b(3);
  for (int i = 1; i <= 15; ++i) b.add_message(i, kToday);  // records 5 to 19
  EXPECT_EQ(b.add_message(16, kToday, 3), 20);
  EXPECT_EQ(b.add_message(17, kToday), 23);
  // Message 16 covers records 20 to 22. With its header gone there is no block count to follow, so
  // the search passes 21 and 22 and picks the chain up at message 17 on record 23.
  b.corrupt_record(20);
  ScanFixture f(b.bytes());
  EXPECT_EQ(f.scan(), 16);
  EXPECT_EQ(f.numbers().back(), 17);
  EXPECT_EQ(f.index.count(), 16u);
  EXPECT_TRUE(f.result.link_repaired);
  // The repair line names the message where the chain resumes, not the lost one. The total is 16:
  // fifteen before the break and one after it.
  EXPECT_EQ(f.host.console.output(),
            "\r* Fixed broken link at msg 00017.\n\r\x1b[K\r  Found 00016 active msgs.\n");
}

// The messages stand on records 3, 4 and 6. Record 6 is destroyed and record 7 is only the rest of
// that message, so the search reaches the end without a header. The two earlier messages stay
// indexed, and the console line differs from the one for a chain that was picked up again.
TEST(ScanMessageFile, ABreakWithNoFurtherHeaderEndsTheWalkKeepingWhatCameBefore) {
  MsgFileBuilder b(1);
  b.add_message(1, kToday);
  b.add_message(2, kToday, 2);
  int broken = b.add_message(3, kToday, 2);
  b.corrupt_record(broken);
  ScanFixture f(b.bytes());
  EXPECT_EQ(f.scan(), 2);
  EXPECT_EQ(f.numbers(), (std::vector<int>{1, 2}));
  EXPECT_EQ(f.host.console.output(),
            "\r! Fixed msg file corruption.\n\r\x1b[K\r  Found 00002 active msgs.\n");
}

// A count of zero would hold the walk on the same record, blanks give no number, and 99 leads past
// the end of the file. Each time the header on record 3 is treated as lost, neither counted nor
// indexed, and the scan resumes at message 2 on record 4.
TEST(ScanMessageFile, BlockCountsThatCannotCarryTheChainAreBreaks) {
  struct Case {
    const char* name;
    const char* count;
  };
  for (const Case& c :
       {Case{"zero", "0   "}, Case{"no_digits", "    "}, Case{"past_the_file", "99  "}}) {
    SCOPED_TRACE(c.name);
    MsgFileBuilder b(1);
    int bad = b.add_message(1, kToday, 1);
    b.add_message(2, kToday, 1);
    b.patch_record(bad, kBlockCountAt, c.count);
    ScanFixture f(b.bytes());
    EXPECT_EQ(f.scan(), 1);
    EXPECT_EQ(f.numbers(), (std::vector<int>{2}));
    EXPECT_TRUE(f.result.link_repaired);
  }
}

// The file ends with record 5 while the HEADER points to 900. The walk stops at the real end, and
// that is not reported as a broken link.
TEST(ScanMessageFile, ANextFreeRecordBeyondTheFileStopsAtItsEnd) {
  MsgFileBuilder b(1);
  b.add_message(1, kToday, 2);
  b.add_message(2, kToday, 1);
  b.set_header_field(74, 7, "900");
  ScanFixture f(b.bytes());
  EXPECT_EQ(f.scan(), 2);
  EXPECT_FALSE(f.result.link_repaired);
}

// A HEADER whose next_free_record stopped short of the chain (the board wrote
// messages and not the HEADER): when the walk ends at next_free_record and a
// message stands there, the scan counts the messages from there on and
// reports nothing itself; free space or a record that cannot carry the chain
// there leaves the scan as it always was.
TEST(ScanMessageFile, AMessageAtNextFreeRecordStopsTheScanWithTheCountBehindIt) {
  struct Case {
    const char* name;
    std::function<void(MsgFileBuilder&)> build;  // three NODE records: messages from record 5
    const char* next_free;
    int behind;   // msgs_behind_end: the scan did not end with its summary
    int from;     // behind_end_from
    int headers;  // headers_found
    const char* console;
  };
  // The console text goes with the count: cases with messages behind the end expect no output at
  // all, and cases with none expect the usual summary.
  const Case cases[] = {
      {"two_behind_a_clean_chain",
       [](MsgFileBuilder& b) {
         b.add_message(1, kToday, 2);         // 5-6
         b.add_message(2, kToday, 4);         // 7-10
         b.add_message(3, kToday, 1);         // 11
         b.add_message(4, kToday, 3, false);  // 12-14, killed: counted all the same
         b.add_blank_record();
       },
       "11", 2, 11, 2, ""},
      {"header_says_the_area_is_empty",
       [](MsgFileBuilder& b) {
         for (int n = 1; n <= 3; ++n) b.add_message(n, kToday, 2);
       },
       "5", 3, 5, 0, ""},
      {"count_stops_where_the_chain_breaks",
       [](MsgFileBuilder& b) {
         b.add_message(1, kToday, 1);                 // 5
         b.add_message(2, kToday, 2);                 // 6-7
         // Record 8 ends the count, so message 4 on record 9 is left out and only message 2 is
         // counted.
         b.corrupt_record(b.add_message(3, kToday));  // 8
         b.add_message(4, kToday, 1);                 // 9
       },
       "6", 1, 6, 1, ""},
      {"break_searched_up_to_next_free_record_is_not_mended",
       [](MsgFileBuilder& b) {
         b.add_message(1, kToday, 1);                 // 5
         // The search for the next header runs from record 6 and stops at next_free_record 7.
         // Message 3 stands there, so it counts as behind the end and no repair line is printed.
         b.corrupt_record(b.add_message(2, kToday));  // 6
         b.add_message(3, kToday, 2);                 // 7-8
       },
       "7", 1, 7, 1, ""},
      {"free_space_at_next_free_record",
       [](MsgFileBuilder& b) {
         b.add_message(1, kToday, 2);
         b.add_blank_record();
         b.add_blank_record();
       },
       "7", 0, 0, 1, "\r\x1b[K\r  Found 00001 active msgs.\n"},
      {"header_block_at_next_free_record_too_long_for_the_file",
       [](MsgFileBuilder& b) {
         b.add_message(1, kToday, 2);
         // Message 2 starts on record 7 and the file ends with record 8, so a count of 3 would
         // need a record 9. Such a header does not count as a message behind the end.
         b.patch_record(b.add_message(2, kToday, 2), kBlockCountAt, "3   ");
       },
       "7", 0, 0, 1, "\r\x1b[K\r  Found 00001 active msgs.\n"},
      // A next_free_record in front of the first message record: past
      // 32767 it wraps to -32768 (a file whose last message ends on record
      // 32767), or the field is garbage. Every message stands behind it.
      {"next_free_record_wrapped_past_32767",
       [](MsgFileBuilder& b) {
         for (int n = 1; n <= 3; ++n) b.add_message(n, kToday, 2);
       },
       "32768", 3, 5, 0, ""},
      {"next_free_record_in_front_of_the_first_message",
       [](MsgFileBuilder& b) {
         for (int n = 1; n <= 2; ++n) b.add_message(n, kToday, 1);
       },
       "2", 2, 5, 0, ""},
      {"next_free_record_in_front_of_free_space",
       [](MsgFileBuilder& b) {
         b.add_blank_record();
         b.add_blank_record();
       },
       "0", 0, 0, 0, "\r\x1b[K\r  Found 00000 active msgs.\n"},
      {"next_free_record_just_behind_the_file",
       [](MsgFileBuilder& b) {
         b.add_message(1, kToday, 2);
         b.add_message(2, kToday, 1);
       },
       "8", 0, 0, 2, "\r\x1b[K\r  Found 00002 active msgs.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgFileBuilder b(3);
    c.build(b);
    b.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length, c.next_free);
    ScanFixture f(b.bytes());
    EXPECT_EQ(f.scan(), c.headers);
    // Messages behind the end are not a failure: failure stays unset while scanned() is false, so
    // a caller has to tell the two apart.
    EXPECT_FALSE(f.result.failure.failed());
    EXPECT_EQ(f.result.scanned(), c.behind == 0);
    EXPECT_EQ(f.result.msgs_behind_end, c.behind);
    EXPECT_EQ(f.result.behind_end_from, c.from);
    EXPECT_EQ(f.host.console.output(), c.console);
  }
}

// With quiet set, a fixed scanning line comes before the summary, which the scans without quiet do
// not print.
TEST(ScanMessageFile, AnEmptyMessageAreaReadsNothing) {
  MsgFileBuilder b(2);
  b.add_blank_record();
  ScanFixture f(b.bytes(), /*quiet=*/true);
  EXPECT_EQ(f.scan(), 0);
  EXPECT_EQ(f.host.console.output(), "\r  Scanning msg file\r\x1b[K\r  Found 00000 active msgs.\n");
}

TEST(ScanMessageFile, WhatStopsTheScanIsTold) {
  MsgFileBuilder good(2);
  for (int i = 1; i <= 3; ++i) good.add_message(i, kToday);
  MsgFileBuilder inconsistent(2);
  // The builder wrote first_msg_record 4 for two NODE records. A node count of 5 would require 7,
  // so the two fields disagree.
  inconsistent.set_header_field(126, 2, "5");
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    size_t memory;  // for the index, which first takes room for 1024 entries
    FailedStep step;
    int exit_code;
    const char* console;
  };
  const Case cases[] = {
      {"inconsistent_header", inconsistent.bytes(), size_t(1) << 30,
       FailedStep::kMsgInconsistentHeader, kExitInconsistentHeader,
       "\r! Inconsistent header info, repair with -FIX option\n"
       "\r! /bbs/TENNISM.DEF record 1: HEADER field first_msg_record 4 is not node_count 5 + 2. "
       "-fix asks for the node count and the security level, then renumbers.\n"},
      {"index_cannot_grow", good.bytes(), 0, FailedStep::kMsgNoMemory, kExitBadArgumentOrMemory,
       "\r! ! Error allocating memory for messages list.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.console.set_output_is_terminal(true);
    host.mem.add_file(kPath, c.file);
    MsgIndex index;  // no table yet: the first append must take one
    // The limit applies before the scan's first append. With 0 bytes that append fails, while the
    // header case gets ample memory so that only the HEADER can stop it.
    host.alloc.set_limit(c.memory);
    auto msg = opened(host.platform.fs, kPath, OpenMode::kRead);
    ScanResult result =
        scan_message_file(*msg, kPath, day_number(92, 1, 5), false, host.report, host.alloc, index);
    EXPECT_FALSE(result.scanned());
    EXPECT_EQ(result.failure.step, c.step);
    EXPECT_EQ(exit_code_of(result.failure), c.exit_code);
    EXPECT_EQ(host.console.output(), "") << "the scan says no failure itself";
    // The scan only returns the failure; its text comes from report_failure. The empty console
    // check has to stand before this call.
    report_failure(result.failure, RunOptions{}, host.report);
    EXPECT_EQ(host.console.output(), c.console);
  }
}

}  // namespace
}  // namespace pelkaro
