// What the message phase records of its decisions: the messages that go,
// with their fields and why, in chain order; the ones that stay with their
// new numbers; the chain mends; the archive; the HEADER values.
#include <gtest/gtest.h>

#include <cstring>

#include "base/day_number.h"
#include "purge/message_phase.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"

namespace pelkaro {
namespace {

constexpr const char* kPath = "/bbs/TENNISM.DEF";

struct MessagePhaseRecord : testing::Test {
  // Seven messages on a chain with one break: 10 today, 11 killed, 12 old,
  // 13 yesterday, a blank record, 14 dated tomorrow, 15 today, 16 of two
  // days ago; -km 60 -mm 2 leaves 15 and 16.
  void SetUp() override {
    add(10, "01-05-92", 1, true, "ANNA ARNOLD", "Hello");
    add(11, "12-24-91", 2, false, "KARL KILL", "gone");
    add(12, "10-01-91", 1, true, "OTTO OLD", "OLD NEWS");
    add(13, "01-04-92", 1, true, "BEA BOUND", "Count me");
    b.add_blank_record();
    add(14, "01-06-92", 1, true, "TOM TOMORROW", "Soon");
    add(15, "01-05-92", 3, true, "KEPT", "One");
    add(16, "01-03-92", 1, true, "KEPT", "Two");
    host.mem.add_directory("/bbs");
    host.mem.add_file(kPath, b.bytes());
    ASSERT_TRUE(index.allocate(host.alloc));
    host.report.refresh_time();
    s.msg_file_name = "/BBS/TENNISM.DEF";
    s.today = day_number(92, 1, 5);
    s.today_date = {1992, 1, 5};
    s.max_msg_age = 60;
    s.max_msgs = 2;
    s.max_msgs_given = true;
    s.renumber = true;
  }
  // A message with its sender and subject, blank-padded into their fields.
  void add(int number, const char* date, int blocks, bool active, const std::string& from,
           const std::string& subject) {
    const int at = b.add_message(number, date, blocks, active);
    b.patch_record(at, kFromNameAt, from + std::string(kFromNameLength - from.size(), ' '));
    b.patch_record(at, kSubjectAt, subject + std::string(kSubjectLength - subject.size(), ' '));
  }
  MsgPhaseResult run() { return purge_messages(s, host.platform, host.report, index); }

  MsgFileBuilder b{3};
  TestHost host;
  MsgIndex index;
  MsgPhaseSettings s;
};

TEST_F(MessagePhaseRecord, EachMessageThatGoesWithItsFieldsAndReasonInChainOrder) {
  const MsgPhaseResult result = run();
  ASSERT_EQ(result.outcome, MsgPhaseResult::Outcome::kStaged);
  const MsgPhaseRecord& r = result.record;
  struct Want {
    int16_t number;
    MsgFate reason;
    const char* date;
    const char* from;
    const char* subject;
  };
  const Want want[] = {{10, MsgFate::kBeyondCount, "01-05-92", "ANNA ARNOLD", "Hello"},
                       {11, MsgFate::kKilled, "12-24-91", "KARL KILL", "gone"},
                       {12, MsgFate::kTooOld, "10-01-91", "OTTO OLD", "OLD NEWS"},
                       {13, MsgFate::kBeyondCount, "01-04-92", "BEA BOUND", "Count me"},
                       {14, MsgFate::kDatedAfterToday, "01-06-92", "TOM TOMORROW", "Soon"}};
  ASSERT_EQ(r.removed.size(), std::size(want));
  for (size_t i = 0; i < r.removed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.removed[i].number, want[i].number);
    EXPECT_EQ(r.removed[i].reason, want[i].reason);
    const RemovedMsg& m = r.removed[i];
    EXPECT_EQ(std::string(m.date.data(), m.date.size()), want[i].date);
    // The fields as stored: blank-padded to their lengths.
    EXPECT_EQ(std::string(m.from.data(), m.from.size()),
              want[i].from + std::string(kFromNameLength - strlen(want[i].from), ' '));
    EXPECT_EQ(std::string(m.subject.data(), m.subject.size()),
              want[i].subject + std::string(kSubjectLength - strlen(want[i].subject), ' '));
  }
  ASSERT_EQ(r.kept.size(), 2u);
  EXPECT_EQ(r.kept[0].number, 15);
  EXPECT_EQ(r.kept[0].new_number, 1);
  EXPECT_EQ(r.kept[1].number, 16);
  EXPECT_EQ(r.kept[1].new_number, 2);
  ASSERT_EQ(r.mends.size(), 1u);
  EXPECT_EQ(r.mends[0].kind, ChainMend::kLinkFixed);
  EXPECT_EQ(r.mends[0].next_number, 14);
}

TEST_F(MessagePhaseRecord, HeaderValuesAsReadAndAsStored) {
  const MsgPhaseResult result = run();
  ASSERT_EQ(result.outcome, MsgPhaseResult::Outcome::kStaged);
  const MsgPhaseRecord& r = result.record;
  ASSERT_TRUE(r.header_read && r.header_stored);
  EXPECT_EQ(r.header_read->highest_msg_number, 16);
  EXPECT_EQ(r.header_read->first_msg_record, 5);
  EXPECT_EQ(r.header_read->next_free_record, 16);  // ten message records, one blank
  EXPECT_EQ(r.header_stored->highest_msg_number, 2);
  EXPECT_EQ(r.header_stored->first_msg_record, 5);
  EXPECT_EQ(r.header_stored->next_free_record, 9);  // messages 15 (3 blocks) and 16
  EXPECT_EQ(r.header_stored->last_record, 8);
  EXPECT_FALSE(result.archived);
}

// The archive record: the active messages that go (not the killed one), and
// the bytes the archive grew by.
TEST_F(MessagePhaseRecord, TheArchiveWithItsMessagesAndBytes) {
  s.save_old = true;
  std::string archive;  // where the first run puts it
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    if (earlier) host.mem.add_file(archive, bytes_of("earlier"));
    const MsgPhaseResult result = run();
    ASSERT_TRUE(result.archived);
    archive = result.archived->path;
    EXPECT_EQ(result.archived->messages, 4);
    const int64_t before = earlier ? 7 : 0;
    EXPECT_EQ(result.archived->bytes, int64_t(host.mem.contents(archive).size()) - before);
    EXPECT_EQ(result.archived->length_before, earlier ? 7 : -1);
    EXPECT_TRUE(host.mem.remove(archive).ok());
  }
}

// Nothing to remove: the record still holds every message that stays.
TEST_F(MessagePhaseRecord, NothingToDoStillRecordsTheMessagesThatStay) {
  MsgFileBuilder plain(1);
  plain.add_message(3, "01-05-92");
  plain.add_message(4, "01-04-92");
  host.mem.add_file(kPath, plain.bytes());
  s.renumber = false;
  s.max_msgs = 999;
  const MsgPhaseResult result = run();
  ASSERT_EQ(result.outcome, MsgPhaseResult::Outcome::kNothingToDo);
  EXPECT_TRUE(result.record.removed.empty());
  ASSERT_EQ(result.record.kept.size(), 2u);
  EXPECT_EQ(result.record.kept[1].number, 4);
  EXPECT_EQ(result.record.kept[1].new_number, 4);
}

// A file whose chain holds no message but a break: the phase has nothing to
// do, and its record still holds the mend the scan made.
TEST_F(MessagePhaseRecord, AnEmptyChainKeepsItsMend) {
  MsgFileBuilder empty(1);
  empty.add_blank_record();
  empty.set_header_field(kNextFreeRecordField.offset, 7, "4");  // behind the blank record
  host.mem.add_file(kPath, empty.bytes());
  const MsgPhaseResult result = run();
  ASSERT_EQ(result.outcome, MsgPhaseResult::Outcome::kNothingToDo);
  ASSERT_EQ(result.record.mends.size(), 1u);
  EXPECT_EQ(result.record.mends[0].kind, ChainMend::kCorruptionFixed);
  EXPECT_TRUE(result.record.kept.empty());
}

}  // namespace
}  // namespace pelkaro
