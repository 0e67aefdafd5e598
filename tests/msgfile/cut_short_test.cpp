// A message file cut short at every length, as a copy that stopped halfway
// or a disk that filled leaves it: the scan, the health check and a whole
// run must never invent a message. Every message they find is one of the
// file's own, whole, at its own place; a run either leaves the file as it
// was or writes a file that holds only whole messages of the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/day_number.h"
#include "msgfile/msg_file_check.h"
#include "msgfile/records.h"
#include "msgfile/scan.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

constexpr const char* kPath = "/bbs/TENNISM.DEF";
constexpr const char* kToday = "01-05-92";

// A message as the original file holds it: where its header block is, its
// number, its records and its bytes.
struct Original {
  int record;
  int number;
  int blocks;
  bool active;
};

// HEADER, one NODE, then messages of 2, 1 (killed), 3 and 1 records: the
// last message's header block is the file's very last record.
struct CutFixture {
  CutFixture() {
    MsgFileBuilder b(1);
    originals.push_back({b.add_message(1, kToday, 2, true, "first text"), 1, 2, true});
    originals.push_back({b.add_message(2, kToday, 1, false), 2, 1, false});
    originals.push_back({b.add_message(3, kToday, 3, true, "third text\xE3more"), 3, 3, true});
    originals.push_back({b.add_message(4, kToday, 1, true), 4, 1, true});
    whole = b.bytes();
  }
  std::vector<uint8_t> cut(size_t length) const {
    return std::vector<uint8_t>(whole.begin(), whole.begin() + length);
  }
  // The original message whose header block is at byte `offset`, if any.
  const Original* at_offset(int64_t offset) const {
    for (const Original& o : originals) {
      if (record_offset(o.record) == offset) return &o;
    }
    return nullptr;
  }
  std::vector<Original> originals;
  std::vector<uint8_t> whole;
};

// Whether `length` bytes hold every record of `o`.
bool whole_within(const Original& o, size_t length) {
  return static_cast<size_t>(record_offset(o.record + o.blocks)) <= length;
}

TEST(CutShort, TheScanIndexesOnlyWholeMessagesOfTheFileAtTheirOwnPlace) {
  const CutFixture f;
  for (size_t length = 0; length <= f.whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    TestHost host;
    host.mem.add_file(kPath, f.cut(length));
    MsgIndex index;
    ASSERT_TRUE(index.allocate(host.alloc));
    auto file = opened(host.platform.fs, kPath, OpenMode::kRead);
    ASSERT_TRUE(file);
    const ScanResult r =
        scan_message_file(*file, kPath, day_number(92, 1, 5), true, host.report, host.alloc, index);
    if (!r.scanned()) continue;
    std::set<int> seen;
    auto check = [&](const MsgIndexEntry& e, bool killed) {
      const Original* o = f.at_offset(e.file_offset);
      ASSERT_NE(o, nullptr) << "a message at byte " << e.file_offset << " that the file never had";
      EXPECT_EQ(e.number, o->number);
      EXPECT_EQ(e.blocks, o->blocks);
      EXPECT_EQ(killed, !o->active);
      EXPECT_TRUE(whole_within(*o, length)) << "message " << o->number << " is cut off";
      EXPECT_TRUE(seen.insert(o->number).second) << "message " << o->number << " twice";
    };
    for (size_t i = 0; i < index.count(); ++i) check(index[i], false);
    for (size_t i = 0; i < index.killed().count(); ++i) check(index.killed()[i], true);
    if (length == f.whole.size()) {
      EXPECT_EQ(seen.size(), f.originals.size());
    }
  }
}

TEST(CutShort, TheHealthCheckFindsNoMoreMessagesThanTheWholeFileHolds) {
  const CutFixture f;
  for (size_t length = 0; length <= f.whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    TestHost host;
    host.mem.add_file(kPath, f.cut(length));
    auto file = opened(host.platform.fs, kPath, OpenMode::kRead);
    ASSERT_TRUE(file);
    const MsgFileCheck c = check_message_file(*file, host.alloc);
    if (!c.checked()) continue;
    int whole_msgs = 0, whole_killed = 0;
    for (const Original& o : f.originals) {
      if (!whole_within(o, length)) continue;
      ++whole_msgs;
      if (!o.active) ++whole_killed;
    }
    // Both counts take the killed messages in.
    EXPECT_LE(c.msgs_on_chain, whole_msgs);
    EXPECT_LE(c.killed_on_chain, whole_killed);
    EXPECT_EQ(c.records, static_cast<int32_t>(length / kRecordSize));
    if (length == f.whole.size()) {
      EXPECT_TRUE(c.findings.empty()) << c.findings.front().text;
    } else {
      EXPECT_FALSE(c.findings.empty()) << "a cut file passes the check";
    }
  }
}

// The messages of a file written by a run: the header blocks the chain
// reaches from first_msg_record, as the file's own HEADER says, each with the
// bytes of its records. Read with the layout alone, not with the scan.
std::vector<std::vector<uint8_t>> messages_of(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> out;
  if (file.size() < static_cast<size_t>(kRecordSize)) return out;
  auto field = [&](int offset, int length) {
    return std::stoi(std::string(file.begin() + offset, file.begin() + offset + length));
  };
  const int first = field(kFirstMsgRecordField.offset, kFirstMsgRecordField.length);
  const int next_free = field(kNextFreeRecordField.offset, kNextFreeRecordField.length);
  for (int rec = first; rec < next_free;) {
    const size_t at = static_cast<size_t>(record_offset(rec));
    const int blocks = std::stoi(
        std::string(file.begin() + at + kBlockCountField.offset,
                    file.begin() + at + kBlockCountField.offset + kBlockCountField.length));
    const size_t end = at + static_cast<size_t>(blocks) * kRecordSize;
    if (blocks < 1 || end > file.size()) break;
    out.emplace_back(file.begin() + at, file.begin() + end);
    rec += blocks;
  }
  return out;
}

// The bytes of an original message's records, number field and all.
std::vector<uint8_t> bytes_of_original(const CutFixture& f, const Original& o) {
  const size_t at = static_cast<size_t>(record_offset(o.record));
  return std::vector<uint8_t>(f.whole.begin() + at, f.whole.begin() + at + o.blocks * kRecordSize);
}

TEST(CutShort, ARunLeavesTheFileAsItWasOrWritesOnlyWholeMessagesOfIt) {
  const CutFixture f;
  for (size_t length = 0; length <= f.whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    TestHost host;
    host.mem.add_file(kPath, f.cut(length));
    const int code = host.run({"-m", kPath, "-km", "30000", "-q"});
    const std::vector<uint8_t> after = host.mem.contents(kPath);
    if (length == f.whole.size()) {
      EXPECT_NE(after, f.whole) << "the killed message was not removed";
    }
    if (after == f.cut(length)) continue;
    EXPECT_EQ(code, 0) << "the file was changed by a run that failed";
    std::vector<std::vector<uint8_t>> expected;
    for (const Original& o : f.originals) {
      if (o.active && whole_within(o, length)) expected.push_back(bytes_of_original(f, o));
    }
    EXPECT_EQ(after.size() % kRecordSize, 0u) << "a partial record written";
    const auto written = messages_of(after);
    EXPECT_LE(written.size(), expected.size());
    if (length == f.whole.size()) {
      EXPECT_EQ(written, expected);
    }
    for (const auto& m : written) {
      EXPECT_NE(std::find(expected.begin(), expected.end(), m), expected.end())
          << "the run wrote a message that is not a whole one of the file";
    }
  }
}

}  // namespace
}  // namespace pelkaro
