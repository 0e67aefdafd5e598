// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include "base/day_number.h"
#include "msgfile/index.h"
#include "msgfile/msg_file_check.h"
#include "msgfile/scan.h"
#include "platform/allocator.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

MsgIndexEntry entry_of(int n, MsgFate fate) {
  MsgIndexEntry e{};
  e.number = static_cast<int16_t>(n);
  e.new_number = static_cast<int16_t>(n);
  e.blocks = static_cast<int16_t>(1 + n % 5);
  e.age_days = static_cast<int16_t>(n % 400);
  e.file_offset = n * 128;
  e.fate = fate;
  return e;
}

// Across every growth of both tables (the active from 1024 entries, the
// killed from 64) each entry is kept, in order, with all its fields.
TEST(MsgIndexPins, EveryEntryOutlivesEachGrowthOfItsTable) {
  HeapAllocator alloc;
  MsgIndex index;
  ASSERT_TRUE(index.allocate(alloc));
  constexpr int kMessages = 5000;
  for (int n = 1; n <= kMessages; ++n) {
    const MsgFate fate = n % 7 == 0 ? MsgFate::kKilled : MsgFate::kStays;
    ASSERT_TRUE(index.append(alloc, entry_of(n, fate)));
  }
  ASSERT_EQ(index.count(), size_t{kMessages - kMessages / 7});
  ASSERT_EQ(index.killed().count(), size_t{kMessages / 7});
  size_t active = 0, killed = 0;
  for (int n = 1; n <= kMessages; ++n) {
    const bool is_killed = n % 7 == 0;
    const MsgIndexEntry& e = is_killed ? index.killed()[killed++] : index[active++];
    const MsgIndexEntry want = entry_of(n, is_killed ? MsgFate::kKilled : MsgFate::kStays);
    SCOPED_TRACE(n);
    ASSERT_EQ(e.number, want.number);
    ASSERT_EQ(e.new_number, want.new_number);
    ASSERT_EQ(e.blocks, want.blocks);
    ASSERT_EQ(e.age_days, want.age_days);
    ASSERT_EQ(e.file_offset, want.file_offset);
    ASSERT_EQ(e.fate, want.fate);
  }
}

// Counts the blocks asked for.
class CountingAllocator : public HeapAllocator {
 public:
  int blocks = 0;

 protected:
  bool reserve(size_t size) override {
    ++blocks;
    return HeapAllocator::reserve(size);
  }
};

// The index doubles when it is full: a file of 32767 one-record messages
// takes six blocks (1024 entries, then 2048 ... 32768), not one per message
// with every entry copied each time.
TEST(MsgIndexPins, TheIndexDoublesAsItGrows) {
  CountingAllocator alloc;
  MsgIndex index;
  ASSERT_TRUE(index.allocate(alloc));
  for (int n = 1; n <= 32767; ++n) ASSERT_TRUE(index.append(alloc, entry_of(n, MsgFate::kStays)));
  EXPECT_EQ(index.count(), size_t{32767});
  EXPECT_EQ(alloc.blocks, 6);
}

constexpr const char* kMsg = "/bbs/TENNISM.DEF";

// A break whose search finds the next header block behind next_free_record
// (not at it): the walk ends at the break, told as a mended link and as
// corruption, and nothing behind the end is counted.
TEST(ScanPins, ABreakWhoseNextHeaderLiesBehindTheEndIsToldAndEndsTheWalk) {
  MsgFileBuilder b(3);
  b.add_message(1, "01-05-92");                    // 5
  b.corrupt_record(b.add_message(2, "01-05-92"));  // 6
  b.add_blank_record();                            // 7: next_free_record
  b.add_message(3, "01-05-92");                    // 8
  b.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length, "7");
  TestHost host;
  host.mem.add_file(kMsg, b.bytes());
  host.console.set_output_is_terminal(true);
  MsgIndex index;
  ASSERT_TRUE(index.allocate(host.alloc));
  std::unique_ptr<File> msg = opened(host.platform.fs, kMsg, OpenMode::kRead);
  const ScanResult r =
      scan_message_file(*msg, kMsg, day_number(92, 1, 5), false, host.report, host.alloc, index);
  EXPECT_TRUE(r.scanned());
  EXPECT_EQ(r.msgs_behind_end, 0);
  ASSERT_EQ(index.count(), 1u);
  EXPECT_EQ(index[0].number, 1);
  ASSERT_EQ(r.mends.size(), 2u);
  EXPECT_EQ(host.console.output(),
            "\r* Fixed broken link at msg 00003.\n\r! Fixed msg file corruption.\n"
            "\r\x1b[K\r  Found 00001 active msgs.\n");
}

// next_free_record may stand just behind the file's last record, not one
// further.
TEST(MsgFileCheckPins, NextFreeRecordOnBothSidesOfTheFilesEnd) {
  for (const char* next_free : {"8", "9"}) {
    SCOPED_TRACE(next_free);
    MsgFileBuilder b(3);
    b.add_message(1, "01-02-92");
    b.add_message(2, "01-03-92", 2, true, "two blocks");  // records 6 and 7: the last is 7
    b.set_header_field(kUserCountField.offset, kUserCountField.length, "0");
    b.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length, next_free);
    TestHost host;
    host.mem.add_file(kMsg, b.bytes());
    std::unique_ptr<File> msg = opened(host.platform.fs, kMsg, OpenMode::kRead);
    const MsgFileCheck c = check_message_file(*msg, host.alloc);
    ASSERT_TRUE(c.checked());
    std::vector<std::string> texts;
    for (const CheckFinding& f : c.findings) texts.push_back(f.text);
    if (std::string(next_free) == "8") {
      EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
    } else {
      EXPECT_EQ(texts, (std::vector<std::string>{"HEADER field next_free_record 9 lies behind "
                                                 "the file's last record 7"}));
    }
  }
}

}  // namespace
}  // namespace pelkaro
