/*
 * Loads the HEADER record of built message files and stores it back, checking the status, the
 * values and the bytes left in the file. The files live in memory and are mostly opened through a
 * layer that can make a write fail. A store writes the values of an earlier load, so the store
 * tests first require that load to succeed.
 */
#include "msgfile/header.h"

#include <gtest/gtest.h>

#include "support/msg_file_builder.h"
#include "testing/fault_file_system.h"
#include "testing/mem_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

constexpr const char* kPath = "/bbs/TENNISM.DEF";

using LoadStatus = LoadedHeader::Status;

// The member order matters: the fault layer is built on the memory file system and the open file
// comes from the fault layer, so each is destroyed before what it rests on.
struct HeaderFixture {
  explicit HeaderFixture(const std::vector<uint8_t>& file) {
    mem.add_file(kPath, file);
    msg = opened(faults, kPath, OpenMode::kReadWrite);
  }
  LoadStatus load() {
    LoadedHeader loaded = load_header_record(*msg);
    // The values are copied whatever the status; the tests look at them only after kLoaded.
    values = loaded.values;
    return loaded.status;
  }
  MemFileSystem mem;
  FaultFileSystem faults{mem};
  std::unique_ptr<File> msg;
  HeaderValues values;
};

// HEADER and three nodes take records 1 to 4, so the message fills 5 and 6 and the next free
// record is 7. The blank record makes the file seven records long, which gives last_record 7 and
// not 999.
TEST(LoadHeaderRecord, AcceptsAConsistentHeaderAndTakesLastRecordFromTheLength) {
  MsgFileBuilder b(3);
  b.add_message(17, "01-05-92", 2);
  b.add_blank_record();
  b.set_header_field(81, 7, "999");  // the stored last_record is never read
  HeaderFixture f(b.bytes());
  EXPECT_EQ(f.load(), LoadStatus::kLoaded);
  const HeaderValues& h = f.values;
  EXPECT_EQ(h.highest_msg_number, 17);
  EXPECT_EQ(h.user_count, 0);
  EXPECT_EQ(h.first_msg_record, 5);
  EXPECT_EQ(h.next_free_record, 7);
  EXPECT_EQ(h.last_record, 7);
}

TEST(LoadHeaderRecord, InconsistentHeadersAreTold) {
  struct Case {
    const char* name;
    int offset, length;
    const char* text;
  };
  const Case cases[] = {
      {"first_is_not_node_count_plus_2", 67, 7, "6"},
      {"node_count_blank", 126, 2, ""},
      {"first_msg_record_blank", 67, 7, ""},
      {"next_free_record_blank", 74, 7, ""},
      {"node_count_signed", 126, 2, "+3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgFileBuilder b(3);
    b.add_message(1, "01-05-92");
    b.set_header_field(c.offset, c.length, c.text);
    HeaderFixture f(b.bytes());
    EXPECT_EQ(f.load(), LoadStatus::kInconsistent);
  }
}

// Unlike the fields that place the messages, these two may lack digits without making the header
// inconsistent.
TEST(LoadHeaderRecord, MissingHighestAndUserCountReadAsZero) {
  MsgFileBuilder b(1);
  b.set_header_field(0, 8, "").set_header_field(56, 5, "x");
  HeaderFixture f(b.bytes());
  EXPECT_EQ(f.load(), LoadStatus::kLoaded);
  EXPECT_EQ(f.values.highest_msg_number, 0);
  EXPECT_EQ(f.values.user_count, 0);
}

TEST(LoadHeaderRecord, AFileWithoutAWholeFirstRecordIsInconsistent) {
  HeaderFixture f(std::vector<uint8_t>(100, ' '));
  EXPECT_EQ(f.load(), LoadStatus::kInconsistent);
}

TEST(LoadHeaderRecord, RecordNumbersMustFitSixteenBits) {
  // last_record is taken from the length: 32768 records would store as -32768.
  struct Case {
    int records;
    LoadStatus status;
  };
  for (const Case& c : {Case{32767, LoadStatus::kLoaded}, Case{32768, LoadStatus::kTooLarge}}) {
    SCOPED_TRACE(c.records);
    MsgFileBuilder b(3);
    b.add_message(1, "01-05-92");
    std::vector<uint8_t> file = b.bytes();
    // The padding only adds free space behind the one message. The header fields stay consistent,
    // so the length alone decides between the two results.
    file.resize(size_t(c.records) * kRecordSize, ' ');
    HeaderFixture f(file);
    EXPECT_EQ(f.load(), c.status);
    if (c.status == LoadStatus::kLoaded) {
      EXPECT_EQ(f.values.last_record, 32767);
    }
  }
}

TEST(LoadHeaderRecord, AFailedReadIsUnreadable) {
  MsgFileBuilder b(1);
  MemFileSystem mem;
  mem.add_file(kPath, b.bytes());
  auto file = opened(mem, kPath, OpenMode::kRead);
  file->fail("read error");
  EXPECT_EQ(load_header_record(*file).status, LoadStatus::kUnreadable);
}

// Loading reads record 1 but must put the position back, or a caller halfway through the file
// would read on from the wrong record. With three nodes, message n of one record stands at record
// n + 4.
TEST(LoadHeaderRecord, LeavesTheFilePositionWhereItWas) {
  MsgFileBuilder b(3);
  for (int i = 0; i < 40; ++i) b.add_message(i + 1, "01-05-92");
  HeaderFixture f(b.bytes());
  f.msg->seek(record_offset(41));
  EXPECT_EQ(f.load(), LoadStatus::kLoaded);
  Record rec;
  ASSERT_EQ(f.msg->read(rec.data(), rec.size()), rec.size());
  EXPECT_EQ(rec, message_header(37, "01-05-92", 1, true));  // record 41 holds message 37
}

TEST(StoreHeaderRecord, RewritesFourFieldsNormalizedAndNothingElse) {
  MsgFileBuilder b(2);
  b.add_message(3, "01-05-92");
  b.set_header_field(0, 8, "  3").set_header_field(56, 5, " 12").set_header_field(74, 7, "  5");
  b.set_header_field(81, 7, "77").set_header_field(10, 5, "magic");
  auto before = b.bytes();
  HeaderFixture f(before);
  ASSERT_EQ(f.load(), LoadStatus::kLoaded);
  store_header_record(*f.msg, f.values);
  EXPECT_TRUE(f.msg->ok());
  auto after = f.mem.contents(kPath);
  EXPECT_EQ(field_text(after, 1, 0, 8), "3       ");
  EXPECT_EQ(field_text(after, 1, 56, 5), "12   ");
  EXPECT_EQ(field_text(after, 1, 74, 7), "5      ");
  EXPECT_EQ(field_text(after, 1, 81, 7), "4      ");  // the length in records, as loaded
  for (size_t i = 0; i < before.size(); ++i) {
    // Bytes 74 to 87 are two adjoining fields, next_free_record and last_record. First_msg_record
    // and the node count are not among the rewritten fields.
    bool owned = i < 8 || (i >= 56 && i < 61) || (i >= 74 && i < 88);
    if (!owned) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST(StoreHeaderRecord, AFailedWriteIsRememberedByTheFile) {
  MsgFileBuilder b(1);
  HeaderFixture f(b.bytes());
  ASSERT_EQ(f.load(), LoadStatus::kLoaded);
  // Armed after the load, so that the fault meets the store; its failure is then read from the
  // file's own state.
  f.faults.arm(FaultFileSystem::Fault::kFailOnce, 1);
  store_header_record(*f.msg, f.values);
  EXPECT_FALSE(f.msg->ok());
}

}  // namespace
}  // namespace pelkaro
