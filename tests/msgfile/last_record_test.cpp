// Messages that end on the file's very last record, on files up to the
// record limit and past it, and messages behind the HEADER's next free
// record that run to the last record: what the scan and the check make of
// them, every entry looked at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/day_number.h"
#include "msgfile/msg_file_check.h"
#include "msgfile/scan.h"
#include "support/case_names.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

constexpr const char* kPath = "/bbs/TENNISM.DEF";
constexpr const char* kToday = "01-05-92";

struct Files {
  explicit Files(const std::vector<uint8_t>& bytes) { host.mem.add_file(kPath, bytes); }
  std::unique_ptr<File> open() { return opened(host.platform.fs, kPath, OpenMode::kRead); }
  MsgFileCheck check() { return check_message_file(*open(), host.alloc); }
  ScanResult scan(MsgIndex& index) {
    EXPECT_TRUE(index.allocate(host.alloc));
    return scan_message_file(*open(), kPath, day_number(92, 1, 5), true, host.report, host.alloc,
                             index);
  }
  TestHost host;
};

struct Laid {
  int number;
  int blocks;
  bool active;
  int record;
};

// Messages of `blocks` records each, numbered from 1, every 7th killed,
// until the file holds `records` records; the last one takes the records left.
std::vector<Laid> lay_out(MsgFileBuilder& b, int32_t records, int blocks) {
  std::vector<Laid> laid;
  while (b.next_record() <= records) {
    const int n = int(laid.size()) + 1;
    const int take = std::min<int32_t>(blocks, records - b.next_record() + 1);
    const bool active = n % 7 != 0;
    laid.push_back({n, take, active, b.add_message(n, kToday, take, active)});
  }
  return laid;
}

struct LastRecordCase {
  const char* name;
  int32_t records;  // of the whole file
  int blocks;       // of each message
};

class MessageOnTheLastRecord : public testing::TestWithParam<LastRecordCase> {};

TEST_P(MessageOnTheLastRecord, IsScannedAndCheckedLikeAnyOther) {
  const LastRecordCase& c = GetParam();
  MsgFileBuilder b(3);
  const std::vector<Laid> laid = lay_out(b, c.records, c.blocks);
  Files f(b.bytes());

  const MsgFileCheck check = f.check();
  ASSERT_TRUE(check.checked()) << check.failure.status.text();
  EXPECT_TRUE(check.findings.empty()) << check.findings[0].at << ": " << check.findings[0].text;
  EXPECT_EQ(check.records, c.records);
  EXPECT_EQ(check.header.next_free_record, c.records + 1);
  EXPECT_EQ(check.msgs_on_chain, int(laid.size()));
  EXPECT_EQ(check.killed_on_chain, int(laid.size() / 7));

  MsgIndex index;
  const ScanResult scan = f.scan(index);
  ASSERT_TRUE(scan.scanned());
  EXPECT_EQ(scan.headers_found, int(laid.size()));
  EXPECT_FALSE(scan.link_repaired);
  size_t a = 0, k = 0;
  for (const Laid& m : laid) {
    SCOPED_TRACE(m.number);
    const MsgIndexEntry& e = m.active ? index[a++] : index.killed()[k++];
    EXPECT_EQ(e.number, m.number);
    EXPECT_EQ(e.blocks, m.blocks);
    EXPECT_EQ(e.file_offset, (m.record - 1) * 128);
    EXPECT_EQ(e.fate, m.active ? MsgFate::kStays : MsgFate::kKilled);
  }
  EXPECT_EQ(a, index.count());
  EXPECT_EQ(k, index.killed().count());
}

INSTANTIATE_TEST_SUITE_P(Sizes, MessageOnTheLastRecord,
                         testing::Values(LastRecordCase{"one_message_of_one_block", 5, 1},
                                         LastRecordCase{"two_blocks_ending_at_the_end", 8, 2},
                                         LastRecordCase{"past_the_first_index_table", 4 + 1200, 1},
                                         LastRecordCase{"past_twice_the_first_table", 4 + 2400, 1},
                                         LastRecordCase{"the_last_record_a_free_space_can_follow",
                                                        32766, 100},
                                         LastRecordCase{"the_same_in_short_messages", 32766, 4}),
                         RowName());

// next_free_record is a 16-bit record number: a message can end on record
// 32766 of a file of 32767 records, whose last record is free space; one that
// ends on record 32767 would need a next free record of 32768, which the
// field cannot hold (it reads back as -32768): the check says so, nothing is
// indexed, and a run leaves the file as it is.
TEST(MessageOnTheLastRecord, AtTheRecordLimitTheNextFreeRecordMustStillBeANumber) {
  for (const bool free_last : {true, false}) {
    SCOPED_TRACE(free_last);
    MsgFileBuilder b(3);
    const std::vector<Laid> laid = lay_out(b, free_last ? 32766 : 32767, 100);
    if (free_last) b.add_blank_record();
    Files f(b.bytes());
    const MsgFileCheck check = f.check();
    MsgIndex index;
    const ScanResult scan = f.scan(index);
    if (free_last) {
      ASSERT_TRUE(check.checked());
      EXPECT_TRUE(check.findings.empty());
      EXPECT_EQ(check.records, 32767);
      EXPECT_EQ(check.header.next_free_record, 32767);
      EXPECT_TRUE(scan.scanned());
      EXPECT_EQ(scan.headers_found, int(laid.size()));
      EXPECT_EQ(index[index.count() - 1].file_offset, (laid.back().record - 1) * 128);
    } else {
      ASSERT_FALSE(check.findings.empty());
      EXPECT_EQ(check.findings[0].text,
                "HEADER field next_free_record -32768 lies before first_msg_record 5");
      EXPECT_EQ(index.count(), 0u);
      // A whole run leaves such a file as it is.
      const std::vector<uint8_t> before = f.host.mem.contents(kPath);
      f.host.run({"-m", kPath, "-km", "1", "-mm", "1", "-r"});
      EXPECT_TRUE(f.host.mem.contents(kPath) == before) << f.host.output_after_banner();
    }
  }
}

TEST(MessageOnTheLastRecord, OneRecordPastTheLimitIsRefused) {
  MsgFileBuilder b(3);
  lay_out(b, 32768, 100);
  Files f(b.bytes());
  const MsgFileCheck check = f.check();
  ASSERT_TRUE(check.checked());
  ASSERT_FALSE(check.findings.empty());
  EXPECT_EQ(check.findings.back().at, 32768);
  EXPECT_EQ(check.findings.back().text,
            "the file holds 32768 records, more than 32767; a run refuses it");
  // The scan indexes nothing of it (the message phase refuses it first).
  MsgIndex index;
  EXPECT_FALSE(f.scan(index).scanned());
  EXPECT_EQ(index.count(), 0u);
}

// --- Behind next_free_record, up to the last record ----------------------

struct BehindCase {
  const char* name;
  int before;  // messages the HEADER counts
  int behind;  // messages behind its next free record, the last on the last record
  int blocks;
};

class BehindTheEndToTheLastRecord : public testing::TestWithParam<BehindCase> {};

TEST_P(BehindTheEndToTheLastRecord, EveryOneBehindIsCountedAndNamed) {
  const BehindCase& c = GetParam();
  MsgFileBuilder b(3);
  for (int n = 1; n <= c.before; ++n) b.add_message(n, kToday, c.blocks);
  const int from = b.next_record();
  for (int n = 1; n <= c.behind; ++n) b.add_message(c.before + n, kToday, c.blocks);
  b.set_header_field(74, 7, std::to_string(from));                  // next_free_record
  b.set_header_field(0, 8, std::to_string(std::max(c.before, 1)));  // highest_msg_number
  const std::vector<uint8_t> bytes = b.bytes();
  Files f(bytes);

  MsgIndex index;
  const ScanResult scan = f.scan(index);
  EXPECT_FALSE(scan.failure.failed());
  EXPECT_FALSE(scan.scanned());
  EXPECT_EQ(scan.msgs_behind_end, c.behind);
  EXPECT_EQ(scan.behind_end_from, from);

  const MsgFileCheck check = f.check();
  ASSERT_TRUE(check.checked());
  const std::string want = std::to_string(c.behind) +
                           (c.behind == 1 ? " msg stands" : " msgs stand") +
                           " behind the HEADER's next free record " + std::to_string(from) +
                           "; repair with -fix to take them in";
  bool found = false;
  for (const CheckFinding& finding : check.findings) {
    if (finding.at == from && finding.text == want) found = true;
  }
  EXPECT_TRUE(found) << want;
  EXPECT_EQ(f.host.mem.contents(kPath), bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BehindTheEndToTheLastRecord,
                         testing::Values(BehindCase{"one_on_the_last_record", 3, 1, 1},
                                         BehindCase{"three_ending_on_the_last_record", 2, 3, 2},
                                         BehindCase{"all_of_them_behind", 0, 4, 3},
                                         BehindCase{"many_behind_past_the_first_table", 10, 1100,
                                                    1}),
                         RowName());

}  // namespace
}  // namespace pelkaro
