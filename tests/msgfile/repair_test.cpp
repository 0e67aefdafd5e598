/*
 * Exercises the repair of a message file's HEADER and NODE records, first through
 * repair_header_and_nodes and then through whole runs with -fix, on an in-memory file system with
 * scripted answers. A fixture test stores a file with given(), scripts the operator with answers()
 * and calls repair(), then compares the file's bytes, the console text and the header values with
 * ones worked out from the layout. repair() also lets the failure table speak, so a transcript
 * holds the repair's own lines and then the failure's. The order matters: answers() replaces the
 * console, so it has to come before the repair.
 */
#include "msgfile/repair.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/exit_codes.h"
#include "msgfile/chain_walk.h"
#include "msgfile/decimal_field.h"
#include "msgfile/header.h"
#include "msgfile/records.h"
#include "program/failure_table.h"
#include "sample_conference.h"
#include "support/case_names.h"
#include "support/fault_sweep.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "testing/forwarding_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

// The file is stored under this spelling, while the fixture repairs it as kName, so the lookup
// must accept a path in either case.
constexpr const char* kPath = "/bbs/TENNISM.DEF";
constexpr const char* kName = "/BBS/TENNISM.DEF";
const std::string kDetailLine = "\r: Repairing HEADER and NODE reords of /BBS/TENNISM.DEF\n";
// The node prompt names the range it accepts: up to 3 when the messages
// begin at record 5, up to 36 in a file without messages.
const std::string kNodePrompt = "  How many copies of ZOLB share this msg file (1...3)  : ";
const std::string kNodePrompt36 = "  How many copies of ZOLB share this msg file (1...36) : ";
const std::string kLevelPrompt = "  Security level to join this conference (1...32000)   : ";

// The Repair line of a completed repair.
std::string repaired(int nodes, int level, int first, int next_free) {
  // The values go in as plain decimals without leading zeros, unlike the five-digit counts of the
  // message phase. The leading carriage return is part of the expected text.
  return "\r* Repaired HEADER and NODE records of /BBS/TENNISM.DEF: " + std::to_string(nodes) +
         " nodes, security level " + std::to_string(level) + ", first message at record " +
         std::to_string(first) + ", next free record " + std::to_string(next_free) + ".\n";
}

// Record numbers count from 1: record 1 begins at byte 0 and record 5 at byte 4 * 128 = 512.
Record record_of(const std::vector<uint8_t>& file, int n) {
  Record rec;
  size_t at = static_cast<size_t>(n - 1) * kRecordSize;
  // A partial record at the end counts as outside too. The failure is noted and a zeroed record
  // handed back, so the calling test goes on without reading past the vector.
  if (at + kRecordSize > file.size()) {
    ADD_FAILURE() << "record " << n << " lies outside the file";
    rec.fill(0);
    return rec;
  }
  std::copy(file.begin() + static_cast<long>(at),
            file.begin() + static_cast<long>(at) + kRecordSize, rec.begin());
  return rec;
}

// Records are compared as strings so that a mismatch prints as text, with its blanks in place.
std::string shown(const Record& rec) {
  return std::string(rec.begin(), rec.end());
}

// Overwrites just the characters of the text and pads nothing, so the rest of a field keeps what
// the record held. There is no bounds check: offset plus length must stay within the record.
void put(Record& rec, int offset, const std::string& text) {
  std::copy(text.begin(), text.end(), rec.begin() + offset);
}

// The HEADER record a repair must leave, spelled out field by field from the
// record layout; every byte no field names is a blank.
Record repaired_header(int highest, int first, int next_free, int last, int nodes, int level) {
  // Starting from blanks is what makes the whole-record comparison strict: a leftover byte of the
  // old header between two fields fails the test.
  Record rec = text_record("");
  put(rec, 0, std::to_string(highest));
  // The security level is the one binary value written here, 16 bits with the low byte first.
  // Level 100 gives the bytes 64 00 (hex), level 32000 gives 00 7D; the other fields are
  // left-aligned digits.
  rec[8] = static_cast<uint8_t>(level & 0xFF);
  rec[9] = static_cast<uint8_t>(level >> 8);
  put(rec, 56, "1");
  put(rec, 67, std::to_string(first));
  put(rec, 74, std::to_string(next_free));
  put(rec, 81, std::to_string(last));
  put(rec, 88, "999");
  // The node count has the record's last two bytes, 126 and 127, so it must stay within two
  // digits. The repair accepts at most 36.
  put(rec, 126, std::to_string(nodes));
  return rec;
}

// A message file whose messages start at record 5 (three NODE records in
// front of them) but whose HEADER says two copies share it, which the header
// load refuses: messages 10 (2 blocks), 12 (1 block), 11 (3 blocks), then two
// free records. The chain ends at record 11; the file has 12 records.
MsgFileBuilder inconsistent_file() {
  // Message 10 takes records 5 and 6, message 12 record 7, message 11 records 8 to 10. The highest
  // number stands in the middle, so a repair that took the last message's number would write 11
  // instead of 12.
  MsgFileBuilder b(3);
  b.add_message(10, "12-01-91", 2, true, "first text");
  b.add_message(12, "12-02-91", 1);
  b.add_message(11, "12-03-91", 3, true, "third text");
  b.add_blank_record();
  b.add_blank_record();
  b.set_header_field(126, 2, "2");
  return b;
}

// RefusalCase wants a function that returns bytes, which this supplies; the other tests take the
// builder itself.
std::vector<uint8_t> inconsistent_file_bytes() {
  return inconsistent_file().bytes();
}

// The step a repair stopped at: kNone when it repaired.
using Stopped = FailedStep;

// The members carry one repair from its input to its outcome: before is the file as given, result
// what the repair returned, loaded what a later header load reads back.
class RepairTest : public testing::Test {
 protected:
  // The questions are asked, and the progress drawn, on a terminal.
  RepairTest() {
    host.mem.add_directory("/bbs");
    host.console.set_output_is_terminal(true);
  }

  void given(const MsgFileBuilder& b) { given(b.bytes()); }
  void given(const std::vector<uint8_t>& bytes) {
    // Kept so that a test can show which bytes the repair left alone.
    before = bytes;
    host.mem.add_file(kPath, bytes);
  }
  // A new console starts with no output and without the terminal setting of the constructor, so
  // that is set again here. Called after a repair, this would throw away the text to be checked.
  void answers(const std::string& input) {
    host.console = ScriptedConsole(input);
    host.console.set_output_is_terminal(true);
  }
  // Runs the repair on `name`, keeps what it showed itself, then has the
  // program's table say its failure; returns the step it stopped at.
  Stopped repair() {
    // The name is an optional because a run may come without -m; only the refusal test changes it.
    result = repair_header_and_nodes(name, host.platform.fs, host.console, host.report);
    // Taken before the failure is reported, so that a test can tell what the repair printed itself
    // from what the table adds.
    shown_by_the_repair = host.console.output();
    // After a repair that worked this prints nothing: the success tests compare the complete
    // console text and find no line behind the Repair line.
    report_failure(result.failure, RunOptions{}, host.report);
    return result.failure.step;
  }
  std::vector<uint8_t> after() const { return host.mem.contents(kPath); }
  // Loads the HEADER record the way the message phase will.
  void load_header() {
    // The ASSERTs in this helper leave only the helper, not the test that called it. After a
    // failed load the test goes on with loaded unchanged, so further failures may follow from the
    // first.
    auto file = opened(host.mem, kPath, OpenMode::kRead);
    ASSERT_TRUE(file);
    LoadedHeader header = load_header_record(*file);
    ASSERT_EQ(header.status, LoadedHeader::Status::kLoaded);
    loaded = header.values;
  }

  TestHost host;
  std::optional<std::string> name = kName;
  RepairResult result;
  std::string shown_by_the_repair;  // the console after the repair, before its failure is said
  std::vector<uint8_t> before;
  HeaderValues loaded;
};

// --- The repaired records ---------------------------------------------------

TEST_F(RepairTest, NodeCountThatFitsTheRecordsBeforeTheMessages) {
  // Three copies need records 2 to 4, which is just the room in front of record 5. The first
  // message record of the new header is the node count plus 2, here 5, so the messages need not
  // move.
  given(inconsistent_file());
  answers("3\n100\n");
  ASSERT_EQ(repair(), Stopped::kNone);

  std::vector<uint8_t> now = after();
  // The four records written lie inside the 12 of the file, so its length must not change.
  ASSERT_EQ(now.size(), before.size());
  EXPECT_EQ(shown(record_of(now, 1)), shown(repaired_header(12, 5, 11, 12, 3, 100)));
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(shown(record_of(now, n)), shown(blank_node_record())) << "NODE record " << n;
  }
  EXPECT_TRUE(
      std::equal(now.begin() + 4 * kRecordSize, now.end(), before.begin() + 4 * kRecordSize))
      << "the messages and the free space stay byte for byte";
  EXPECT_EQ(host.console.output(),
            kDetailLine + kNodePrompt + kLevelPrompt + repaired(3, 100, 5, 11));

  // The returned values must match those on disk, since a caller may work from the result without
  // reading the record again.
  const HeaderValues& h = result.header;
  EXPECT_EQ(h.highest_msg_number, 12);
  EXPECT_EQ(h.first_msg_record, 5);
  EXPECT_EQ(h.next_free_record, 11);
  EXPECT_EQ(h.last_record, 12);
  EXPECT_EQ(h.user_count, 1);
  EXPECT_EQ(result.node_count, 3);
  EXPECT_EQ(result.join_security_level, 100);

  // The same load refused the file as it was given. That it succeeds now shows that the new node
  // count and the first message record agree.
  load_header();
  EXPECT_EQ(loaded.first_msg_record, 5);
  EXPECT_EQ(loaded.next_free_record, 11);
  EXPECT_EQ(loaded.highest_msg_number, 12);
  EXPECT_EQ(loaded.user_count, 1);
}

// With one copy the messages are said to begin at record 1 + 2 = 3, although the first one stands
// at record 5. The repair accepts the smaller count and moves nothing.
TEST_F(RepairTest, SmallerNodeCountLeavesTheOldRecordsInFrontOfTheMessages) {
  given(inconsistent_file());
  answers("1\n32000\n");
  ASSERT_EQ(repair(), Stopped::kNone);

  std::vector<uint8_t> now = after();
  // Only the first message record and the node count differ from the three-copy repair. The end of
  // the chain comes from the messages and stays 11.
  EXPECT_EQ(shown(record_of(now, 1)), shown(repaired_header(12, 3, 11, 12, 1, 32000)));
  EXPECT_EQ(shown(record_of(now, 2)), shown(blank_node_record()));
  // Records 3 and 4 keep what they held; they are no header blocks, so the
  // chain that now starts at record 3 is broken there until the message
  // phase mends it at the message in record 5.
  for (int n = 3; n <= 4; ++n) {
    EXPECT_EQ(shown(record_of(now, n)), shown(record_of(before, n))) << "record " << n;
    EXPECT_FALSE(chain_block_count(record_of(now, n), n, 12)) << "record " << n;
  }
  // Record 5 still yields a block count, so a search from record 3 has a header block at which to
  // take the chain up again.
  EXPECT_TRUE(chain_block_count(record_of(now, 5), 5, 12));
  load_header();
  EXPECT_EQ(loaded.first_msg_record, 3);
  EXPECT_EQ(loaded.next_free_record, 11);
}

// The expected values follow two rules. The new last record is the larger of the whole records
// given and the node count plus 1; the new length is the larger of the old length and the bytes of
// the HEADER and NODE records.
struct NoMessageCase {
  const char* name;
  int records;        // whole records of text, none a header block
  int partial_bytes;  // a partial record behind them
  int nodes;          // the answer
  int last_record;    // in the new header
  size_t length;      // of the file afterwards
};

class RepairWithoutMessages : public RepairTest,
                              public testing::WithParamInterface<NoMessageCase> {};

// First message record and next free record are equal here, which describes an empty chain. With
// two copies both are 4, the record behind HEADER and two NODE records. The highest number is
// written as 1, not 0, when no message is found.
TEST_P(RepairWithoutMessages, HeaderPointsBehindTheNodeRecords) {
  const NoMessageCase& c = GetParam();
  std::vector<uint8_t> bytes;
  for (int n = 1; n <= c.records; ++n) {
    Record rec = text_record("garbage record " + std::to_string(n));
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  bytes.insert(bytes.end(), static_cast<size_t>(c.partial_bytes), 'p');
  given(bytes);
  answers(std::to_string(c.nodes) + "\n20\n");
  ASSERT_EQ(repair(), Stopped::kNone);

  std::vector<uint8_t> now = after();
  ASSERT_EQ(now.size(), c.length);
  EXPECT_EQ(shown(record_of(now, 1)),
            shown(repaired_header(1, c.nodes + 2, c.nodes + 2, c.last_record, c.nodes, 20)));
  for (int n = 2; n <= c.nodes + 1; ++n) {
    EXPECT_EQ(shown(record_of(now, n)), shown(blank_node_record())) << "NODE record " << n;
  }
  // The bytes the repair writes: one HEADER record plus a NODE record per copy.
  size_t written = static_cast<size_t>(c.nodes + 1) * kRecordSize;
  // When the old file ended inside the written area, nothing of it is left to compare, and the
  // iterator behind the written bytes would lie past the end of before.
  if (before.size() > written) {
    EXPECT_TRUE(std::equal(now.begin() + static_cast<long>(written), now.end(),
                           before.begin() + static_cast<long>(written)));
  }
  EXPECT_EQ(result.header.highest_msg_number, 1);
  EXPECT_EQ(result.header.last_record, c.last_record);
  load_header();
  EXPECT_EQ(loaded.first_msg_record, c.nodes + 2);
  EXPECT_EQ(loaded.last_record, c.last_record);
}

// The last two rows show both fates of a partial record. With 2 records and 60 bytes, three copies
// write 4 * 128 = 512 bytes over the old 316, and the partial record is gone. With 4 records and
// 60 bytes, one copy writes only 256 bytes, so the 60 stay in the length but do not count toward
// last_record, which is 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairWithoutMessages,
    testing::Values(
        NoMessageCase{"longer_than_the_node_area", 6, 0, 2, 6, 6 * 128},
        NoMessageCase{"shorter_than_the_node_area_grows", 2, 0, 4, 5, 5 * 128},
        NoMessageCase{"empty_file_grows", 0, 0, 1, 2, 2 * 128},
        NoMessageCase{"partial_record_overwritten_by_node_records", 2, 60, 3, 4, 4 * 128},
        NoMessageCase{"partial_record_behind_the_node_area_stays", 4, 60, 1, 4, 4 * 128 + 60}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The walk of the message chain --------------------------------------------

struct ChainCase {
  // The build function gets a builder with three NODE records in it, so the first message it adds
  // stands at record 5.
  const char* name;
  std::function<void(MsgFileBuilder&)> build;  // messages from record 5 on
  int highest;
  int next_free;
};

class RepairChainWalk : public RepairTest, public testing::WithParamInterface<ChainCase> {};

TEST_P(RepairChainWalk, FindsHighestNumberAndEndOfChain) {
  MsgFileBuilder b(3);
  GetParam().build(b);
  // The highest number and the first message record are spoiled in each case, so a right answer
  // can only come from the messages themselves.
  b.set_header_field(0, 8, "garbage!").set_header_field(67, 7, "x");
  given(b);
  // The division drops a partial record, as last_record counts whole records only.
  int last = static_cast<int>(before.size() / kRecordSize);
  answers("3\n10\n");
  ASSERT_EQ(repair(), Stopped::kNone);

  EXPECT_EQ(shown(record_of(after(), 1)),
            shown(repaired_header(GetParam().highest, 5, GetParam().next_free, last, 3, 10)));
  // Breaks are passed over silently: only the repair's own lines show.
  EXPECT_EQ(host.console.output(),
            kDetailLine + kNodePrompt + kLevelPrompt + repaired(3, 10, 5, GetParam().next_free));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairChainWalk,
    testing::Values(ChainCase{"killed_message_in_the_middle_has_the_highest_number",
                              [](MsgFileBuilder& b) {
                                // The killed message takes records 7 to 9 and its number 40 still
                                // counts as the highest. Message 7 fills record 10, the last of
                                // the file, so the next free record is 11, just behind the end.
                                b.add_message(5, "01-01-91", 2);
                                b.add_message(40, "01-02-91", 3, false);
                                b.add_message(7, "01-03-91", 1);
                              },
                              40, 11},
                    ChainCase{"first_message_has_the_highest_number",
                              [](MsgFileBuilder& b) {
                                // Messages 300, 2 and 3 stand at records 5 to 7, one record each.
                                // The blank record 8 is not part of the chain and becomes the next
                                // free one.
                                b.add_message(300, "01-01-91", 1);
                                b.add_message(2, "01-02-91", 1);
                                b.add_message(3, "01-03-91", 1);
                                b.add_blank_record();
                              },
                              300, 8},
                    ChainCase{"break_in_the_chain_searched_past",
                              [](MsgFileBuilder& b) {
                                // Records 5 and 6 are message 3, and the chain goes on at 7.
                                b.add_message(3, "01-01-91", 2);
                                int lost = b.add_message(4, "01-02-91", 1);
                                // The damaged header at record 7 ends the plain walk. The search
                                // passes the blank record 8 and finds message 9 at records 9 and
                                // 10, so the chain ends at 11.
                                b.corrupt_record(lost);
                                b.add_blank_record();
                                b.add_message(9, "01-03-91", 2);
                                b.add_blank_record();
                              },
                              9, 11},
                    ChainCase{"header_block_with_block_count_0_is_no_header_block",
                              [](MsgFileBuilder& b) {
                                b.add_message(3, "01-01-91", 1);
                                int zero = b.add_message(80, "01-02-91", 1);
                                // A count of 0 would leave the walk standing at the same record,
                                // so record 6 cannot be a header block. The search goes on to
                                // message 6 at records 7 and 8, and the number 80 does not become
                                // the highest.
                                b.patch_record(zero, kBlockCountAt, "0   ");
                                b.add_message(6, "01-03-91", 2);
                              },
                              6, 9},
                    ChainCase{"header_block_without_digits_in_block_count_is_no_header_block",
                              [](MsgFileBuilder& b) {
                                b.add_message(3, "01-01-91", 1);
                                int none = b.add_message(80, "01-02-91", 1);
                                // With only blanks in the field there is no count to step by, so
                                // record 6 is passed over like a damaged one. Message 6 at record
                                // 7 follows, and the chain ends at 8.
                                b.patch_record(none, kBlockCountAt, "    ");
                                b.add_message(6, "01-03-91", 1);
                              },
                              6, 8},
                    ChainCase{"message_running_past_the_last_record_ends_the_chain_before_it",
                              [](MsgFileBuilder& b) {
                                b.add_message(3, "01-01-91", 2);
                                int longer = b.add_message(80, "01-02-91", 2);
                                // Record 7 now claims nine blocks, up to record 15, in a file of 8
                                // records. The message is left out along with its number: the
                                // chain ends at 7 and the highest number is 3.
                                b.patch_record(longer, kBlockCountAt, "9   ");
                              },
                              3, 7},
                    ChainCase{"bad_header_block_in_front_of_the_first_message_is_passed_over",
                              [](MsgFileBuilder& b) {
                                // Record 3 is one of the NODE records and gets a header block's
                                // marks with the count 0. Were it taken for a message, the file
                                // would seem to begin at record 3, with room for one copy only,
                                // and the answer 3 would be refused.
                                b.patch_record(3, 0, shown(message_header(90, "01-01-91", 1, true)))
                                    .patch_record(3, kBlockCountAt, "0   ");
                                b.add_message(2, "01-02-91", 1);
                              },
                              2, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A file system that notes the record at which every read of a file starts.
class ReadTracingFileSystem : public MemFileSystem {
 public:
  // Wraps each file that opens, so that its reads pass through the trace. After a failed open the
  // caller's pointer is left as it was.
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> inner;
    const Status opened = MemFileSystem::open(path, mode, &inner);
    if (opened.ok()) *file = std::make_unique<TracedFile>(std::move(inner), reads);
    return opened;
  }
  // The opened files append to this vector through a reference, so the file system has to outlive
  // them.
  std::vector<int64_t> reads;  // record numbers, in the order read

 private:
  class TracedFile : public ForwardingFile {
   public:
    TracedFile(std::unique_ptr<File> inner, std::vector<int64_t>& reads)
        : ForwardingFile(std::move(inner)), reads_(reads) {}
    size_t read(void* buf, size_t n) override {
      // The position is noted before the read moves it. Offset 512 gives 512 / 128 + 1 = record 5;
      // a read that began in the middle of a record would be noted under that record.
      reads_.push_back(tell() / kRecordSize + 1);
      return ForwardingFile::read(buf, n);
    }

   private:
    std::vector<int64_t>& reads_;
  };
};

// Counting reads guards the cost of the repair: a search that went back over records already seen,
// or a walk that read message text, would change the list even though the repaired header stayed
// right.
TEST(RepairChainReads, EveryRecordIsReadOnceAndNoneBeyondTheFile) {
  MsgFileBuilder b(3);
  b.add_message(3, "01-01-91", 2);                                         // records 5-6
  b.corrupt_record(b.add_message(4, "01-02-91", 1));                       // record 7: a break
  b.patch_record(b.add_message(5, "01-03-91", 1), kBlockCountAt, "0   ");  // record 8
  b.add_message(6, "01-04-91", 3);                                         // records 9-11
  b.patch_record(b.add_message(7, "01-05-91", 1), kBlockCountAt, "5   ");  // record 12, too long
  b.add_blank_record();                                                    // record 13
  std::vector<uint8_t> bytes = b.bytes();
  // These 40 bytes are not a whole record, so a read that started at record 14 would show up in
  // the trace.
  bytes.resize(bytes.size() + 40, ' ');  // a partial record behind record 13

  ReadTracingFileSystem fs;
  fs.add_file("TENNISM.DEF", bytes);
  ScriptedConsole console("3\n10\n");
  FixedClock clock(1992, 1, 5);
  Reporter report(console, clock);
  RepairResult result = repair_header_and_nodes("TENNISM.DEF", fs, console, report);

  // The search for the first message reads records 1 to 5; the chain then
  // goes on at 7 and searches 7, 8 to the message at 9, whose successor at 12
  // runs past the file, so 12 and 13 are read and the walk ends there. The
  // HEADER record is read once more for the values the repair writes over.
  EXPECT_EQ(fs.reads, (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 1}));
  // The last message that fits begins at 9 with three blocks, so the chain ends at 9 + 3 = 12.
  // Message 7 at that record claims five blocks, up to record 16, and its number is not counted.
  EXPECT_EQ(result.header.next_free_record, 12);
  EXPECT_EQ(result.header.highest_msg_number, 6);
}

// --- The operator's answers -------------------------------------------------

struct AnswerCase {
  // The input holds the answers to both questions, one line each, wrong ones included. The
  // expected text begins behind the Detail line and ends before the Repair line, which the test
  // builds from nodes and level.
  const char* name;
  std::string input;
  std::string shown_after_detail;  // everything the console shows after the Detail line
  int nodes;
  int level;
};

class RepairAnswers : public RepairTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(RepairAnswers, AsksAgainUntilTheAnswerIsInRange) {
  const AnswerCase& c = GetParam();
  given(inconsistent_file());  // messages from record 5: at most 3 copies fit
  answers(c.input);
  ASSERT_EQ(repair(), Stopped::kNone);
  EXPECT_EQ(host.console.output(),
            kDetailLine + c.shown_after_detail + repaired(c.nodes, c.level, c.nodes + 2, 11));
  EXPECT_EQ(shown(record_of(after(), 1)),
            shown(repaired_header(12, c.nodes + 2, 11, 12, c.nodes, c.level)));
  // Nothing left over shows that every scripted line was used. A line skipped or read twice would
  // shift the later answers to the wrong question.
  EXPECT_EQ(host.console.unread(), "") << "one line per answer";
}

// Holds for inconsistent_file() only: the upper end is the first message record less 2, so 5 gives
// 3.
const std::string kNodeRange = "; answer 1 to 3, the messages begin at record 5.\n";
const std::string kLevelRange = "; answer 1 to 32000.\n";

// The limit is tested on the number as typed. 65538 cut to 16 bits would be 2 and 65537 would be
// 1, both acceptable, yet both must be refused. A sign makes an answer "Not a number", so -1 is
// refused for its form and not for its range. Blanks, a tab or a carriage return around the digits
// do no harm. A refused answer repeats its own question only; the node count is not asked again
// after a wrong security level.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairAnswers,
    testing::Values(
        AnswerCase{"blanks_around_the_numbers", " 2 \r\n\t7\n", kNodePrompt + kLevelPrompt, 2, 7},
        AnswerCase{"leading_zeros", "003\n00100\n", kNodePrompt + kLevelPrompt, 3, 100},
        AnswerCase{"node_count_over_the_records_before_the_first_message", "4\n3\n5\n",
                   kNodePrompt + "\r  Out of range" + kNodeRange + kNodePrompt + kLevelPrompt, 3,
                   5},
        AnswerCase{"node_count_0_and_37", "0\n37\n1\n5\n",
                   kNodePrompt + "\r  Out of range" + kNodeRange + kNodePrompt +
                       "\r  Out of range" + kNodeRange + kNodePrompt + kLevelPrompt,
                   1, 5},
        AnswerCase{"judged_before_16_bit_reduction", "65538\n2\n65537\n1\n",
                   kNodePrompt + "\r  Out of range" + kNodeRange + kNodePrompt + kLevelPrompt +
                       "\r  Out of range" + kLevelRange + kLevelPrompt,
                   2, 1},
        AnswerCase{"not_numbers", "\nthree\n3x\n+3\n-1\n3\n32000\n",
                   kNodePrompt + "\r  Not a number" + kNodeRange + kNodePrompt +
                       "\r  Not a number" + kNodeRange + kNodePrompt + "\r  Not a number" +
                       kNodeRange + kNodePrompt + "\r  Not a number" + kNodeRange + kNodePrompt +
                       "\r  Not a number" + kNodeRange + kNodePrompt + kLevelPrompt,
                   3, 32000},
        AnswerCase{"security_level_0_and_32001", "1\n0\n32001\n32000\n",
                   kNodePrompt + kLevelPrompt + "\r  Out of range" + kLevelRange + kLevelPrompt +
                       "\r  Out of range" + kLevelRange + kLevelPrompt,
                   1, 32000}),
    [](const auto& info) { return std::string(info.param.name); });

// No message limits the node count here, so the range line names no record. Both sides of the
// limit are tried: 37 is refused and 36 is taken.
TEST_F(RepairTest, WithoutMessagesTheNodeCountMayGoUpTo36) {
  given(std::vector<uint8_t>(3 * kRecordSize, ' '));
  answers("37\n36\n9\n");
  ASSERT_EQ(repair(), Stopped::kNone);
  EXPECT_EQ(host.console.output(), kDetailLine + kNodePrompt36 +
                                       "\r  Out of range; answer 1 to 36.\n" + kNodePrompt36 +
                                       kLevelPrompt + repaired(36, 9, 38, 38));
  // HEADER and 36 NODE records need 37 records, so the file of three grows. Last record 37 and
  // next free record 38 leave the new file without free space.
  std::vector<uint8_t> now = after();
  ASSERT_EQ(now.size(), 37u * kRecordSize);
  EXPECT_EQ(shown(record_of(now, 1)), shown(repaired_header(1, 38, 38, 37, 36, 9)));
  EXPECT_EQ(shown(record_of(now, 37)), shown(blank_node_record()));
}

// --- The message phase that follows ------------------------------------------

// Messages 4, 7 and 8 at records 5, 7 and 8, a HEADER that says two copies
// share the file, and a killed message 9 between them: whatever the command
// line says of quiet output and packing in place, the repair is followed by a
// renumbering rewrite through a temporary file with full progress. It
// removes messages by count only when -mm was given: the operator asked for
// a repair, not a purge.
struct FollowUpCase {
  // The extra options of the command line, and how many of the three active messages are left
  // afterwards.
  std::vector<std::string> args;
  int kept;
};

class RepairFollowUp : public RepairTest, public testing::WithParamInterface<FollowUpCase> {};

TEST_P(RepairFollowUp, RenumbersWithFullProgressAndRemovesByCountOnlyWhenAsked) {
  MsgFileBuilder b(3);
  b.add_message(4, "01-05-92", 2);
  b.add_message(9, "01-05-92", 1, false);
  b.add_message(7, "01-05-92", 1);
  b.add_message(8, "01-05-92", 1);
  b.set_header_field(126, 2, "2");
  given(b);
  answers("3\n10\n");
  std::vector<std::string> args = {"-m", kPath, "-fix"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ASSERT_EQ(host.run(args), kExitOk);
  const std::string out = host.output_after_banner();
  // Message 7 is always the last but one of those that stay: with three kept, 4, 7 and 8 become 1,
  // 2 and 3; with two kept, 7 and 8 become 1 and 2. Its new number is therefore kept - 1.
  EXPECT_NE(out.find("\r  Renumber 00007 -> 0000" + std::to_string(GetParam().kept - 1)),
            std::string::npos)
      << out;
  // The deleted count takes in only active messages that were removed, 3 - kept. The killed
  // message 9 disappears in the rewrite without being counted.
  char summary[64];
  std::snprintf(summary, sizeof summary, "\r  Msgs: %05d deleted, %05d active.\n",
                3 - GetParam().kept, GetParam().kept);
  EXPECT_NE(out.find(summary), std::string::npos) << out;
  std::vector<int16_t> numbers;
  for (int16_t n = 1; n <= GetParam().kept; ++n) numbers.push_back(n);
  EXPECT_EQ(sample_message_numbers(after()), numbers);
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairFollowUp,
                         testing::Values(FollowUpCase{{}, 3}, FollowUpCase{{"-mm", "200"}, 3},
                                         FollowUpCase{{"-mm", "2"}, 2}, FollowUpCase{{"-q"}, 3},
                                         FollowUpCase{{"-pip", "-km", "100"}, 3}),
                         OptionWordsName());

// --- Repairs that stop before writing -----------------------------------------

struct RefusalCase {
  // An empty file function means that nothing is stored at the path, and an empty name that no
  // file was named. The input is given even where no question should come, so a prompt asked too
  // early would appear in the console text.
  const char* name;
  std::function<std::vector<uint8_t>()> file;  // none: no file at the path
  std::optional<std::string> msg_file_name;
  std::string input;
  FailedStep why;
  std::string console;
};

class RepairRefusal : public RepairTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RepairRefusal, WritesNothingAndSaysWhy) {
  const RefusalCase& c = GetParam();
  if (c.file) given(c.file());
  answers(c.input);
  name = c.msg_file_name;
  // Nothing is made to fail here. The fault layer serves for its count of changing calls, which
  // must still be 0 after the repair.
  host.faults.arm(FaultFileSystem::Fault::kNone, 0);
  ASSERT_EQ(repair(), c.why);
  EXPECT_FALSE(result.repaired());
  EXPECT_FALSE(result.write_failed());
  EXPECT_EQ(shown_by_the_repair.find("\r!"), std::string::npos) << "the table says the failure";
  // The failure carries the file name as it was passed in, or an empty one when there was none.
  EXPECT_EQ(result.failure.status.file(), c.msg_file_name.value_or(""));
  EXPECT_EQ(exit_code_of(result.failure), kExitDataFailure);
  EXPECT_EQ(host.console.output(), c.console);
  EXPECT_EQ(host.faults.calls(), 0) << "no write, no create, no rename";
  if (c.file) {
    EXPECT_TRUE(after() == before);
  }
}

// Blank records hold no header block. With n = 32768 the file is one record over the limit and is
// refused for its size before a question is asked.
std::vector<uint8_t> with_records(int n) {
  return std::vector<uint8_t>(static_cast<size_t>(n) * kRecordSize, ' ');
}

// 32767 records whose last message ends in the last record.
std::vector<uint8_t> chain_up_to_record_32767() {
  MsgFileBuilder b(3);
  // Three messages of 9999 blocks, the most that four digits can say, fill records 5 to 30001. The
  // last one gets 32767 - 4 - 29997 = 2766 blocks, records 30002 to 32767. The next free record
  // would be 32768, one more than a signed 16-bit number can hold.
  for (int i = 1; i <= 3; ++i) b.add_message(i, "01-01-91", 9999);
  b.add_message(4, "01-01-91", 32767 - 4 - 3 * 9999);
  return b.bytes();
}

std::vector<uint8_t> first_message_at_record_2() {
  // Without NODE records the first message stands right behind the HEADER, at record 2. The
  // highest possible node count would be 2 - 2 = 0, so no answer could be accepted and none is
  // asked for.
  MsgFileBuilder b(0);
  b.add_message(1, "01-01-91", 1);
  return b.bytes();
}

const std::string kEnded = "\r! Input ended before an answer, nothing repaired.\n";

// The texts also fix the order of the checks: a missing name is told before the Detail line, a
// file that cannot be opened after it, and a file that is too large, too full or too tight before
// the first question. In the last row the x without a line end is still judged as an answer; only
// the prompt after it finds the input ended.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairRefusal,
    testing::Values(
        RefusalCase{"no_message_file_named", inconsistent_file_bytes, std::nullopt, "3\n1\n",
                    FailedStep::kRepairNoFileNamed,
                    "\r! No message file given with -m, nothing repaired.\n"},
        RefusalCase{"message_file_missing", nullptr, "/BBS/NOPE.DEF", "3\n1\n",
                    FailedStep::kRepairOpen,
                    "\r: Repairing HEADER and NODE reords of /BBS/NOPE.DEF\n"
                    "\r! Error opening /BBS/NOPE.DEF: no such file.\n"},
        RefusalCase{"more_than_32767_records", [] { return with_records(32768); }, kName, "3\n1\n",
                    FailedStep::kRepairTooLarge,
                    kDetailLine + "\r! /BBS/TENNISM.DEF holds more than 32767 records, nothing "
                                  "repaired.\n"},
        RefusalCase{"chain_ends_in_record_32767", chain_up_to_record_32767, kName, "3\n1\n",
                    FailedStep::kRepairChainRunsToTheEnd,
                    kDetailLine + "\r! The messages of /BBS/TENNISM.DEF run up to record 32767, "
                                  "nothing repaired.\n"},
        RefusalCase{"no_room_for_a_node_record", first_message_at_record_2, kName, "1\n1\n",
                    FailedStep::kRepairNoRoomForANode,
                    kDetailLine + "\r! The first message of /BBS/TENNISM.DEF is at record 2, no "
                                  "room for a NODE record, nothing repaired.\n"},
        RefusalCase{"input_ends_after_wrong_answers", inconsistent_file_bytes, kName, "9\nx",
                    FailedStep::kRepairInputEnded,
                    kDetailLine + kNodePrompt + "\r  Out of range" + kNodeRange + kNodePrompt +
                        "\r  Not a number" + kNodeRange + kNodePrompt + "\n" + kEnded}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failed writes ----------------------------------------------------------

TEST_F(RepairTest, EveryFailedWriteIsTold) {
  given(inconsistent_file());
  // The sweep fails one changing call per round, and k tells which. Returning false ends it, once
  // a round has run through without reaching its fault.
  const int faulted = sweep_changing_calls([&](int k) {
    SCOPED_TRACE("failing changing call " + std::to_string(k));
    // Each round needs its own host, since the round before may have left the file half repaired
    // and has used up its answers.
    TestHost h;
    h.mem.add_directory("/bbs");
    h.mem.add_file(kPath, before);
    h.console = ScriptedConsole("3\n10\n");
    h.console.set_output_is_terminal(true);
    RepairResult repaired;
    const FaultedRun r = run_faulted(h, FaultFileSystem::Fault::kFailOnce, k, [&] {
      repaired = repair_header_and_nodes(kName, h.platform.fs, h.console, h.report);
      report_failure(repaired.failure, RunOptions{}, h.report);
      return int(repaired.failure.step);
    });
    // The fault was set behind the last changing call, so this round is an undisturbed repair and
    // must succeed.
    if (!r.tripped) {
      EXPECT_EQ(r.code, int(Stopped::kNone));
      return false;
    }
    EXPECT_EQ(r.code, int(Stopped::kRepairWrite));
    EXPECT_EQ(repaired.failure.step, FailedStep::kRepairWrite);
    EXPECT_TRUE(repaired.failure.status.is(Status::Kind::kIoError));
    // The same line is expected whichever call failed, be it a write, the sync or the close, and
    // no Repair line may stand before it.
    EXPECT_EQ(h.console.output(), kDetailLine + kNodePrompt + kLevelPrompt +
                                      "\r! Error writing HEADER and NODE records of "
                                      "/BBS/TENNISM.DEF: injected fault.\n");
    return true;
  });
  // A lower bound on the failed calls keeps the test from passing when the sweep reached no fault
  // at all.
  EXPECT_GE(faulted, 4 + 2) << "four record writes, the header write, a sync and a close";
}

TEST_F(RepairTest, RepairedRecordsSurviveAPowerLoss) {
  given(inconsistent_file());
  answers("3\n100\n");
  ASSERT_EQ(repair(), Stopped::kNone);
  std::vector<uint8_t> repaired = after();
  // Without a change to the file, finding it the same after the crash would prove nothing.
  ASSERT_FALSE(repaired == before);
  host.mem.crash();
  EXPECT_TRUE(after() == repaired) << "the repair syncs the file before the run goes on";
}

// --- Whole runs ---------------------------------------------------------------

// Messages 1, 2 and 3, all active, right behind three NODE records, no free
// space, and a HEADER record overwritten with garbage. Answered with three
// copies, the repaired records are already what a renumbering rewrite of this
// chain leaves, so what this run shows of the repair holds with the message
// phase after it.
std::vector<uint8_t> garbage_header_file() {
  // Message 1 takes records 5 and 6, message 2 record 7 and message 3 records 8 to 10. That makes
  // ten records in all and 11 the next free one.
  MsgFileBuilder b(3);
  b.add_message(1, "12-30-91", 2, true, "hello");
  b.add_message(2, "12-31-91", 1);
  b.add_message(3, "01-02-92", 3, true, "world");
  b.corrupt_record(1);
  return b.bytes();
}

TEST_F(RepairTest, RunWithFixRepairsAGarbageHeader) {
  given(garbage_header_file());
  answers("3\n250\n");
  ASSERT_EQ(host.run({"-m", kPath, "-fix"}), kExitOk);

  std::string out = host.output_after_banner();
  // Only the beginning is compared exactly, because the message phase adds its own progress behind
  // the prompts.
  EXPECT_EQ(out.substr(0, kDetailLine.size() + kNodePrompt.size() + kLevelPrompt.size()),
            kDetailLine + kNodePrompt + kLevelPrompt);
  EXPECT_NE(out.find("PELKARO v2.01 done in 0 sec.\n"), std::string::npos);
  // The header is loaded after the repair. This message would mean that the garbage record was
  // judged first.
  EXPECT_EQ(out.find("Inconsistent header info"), std::string::npos);

  std::vector<uint8_t> now = after();
  ASSERT_EQ(now.size(), 10u * kRecordSize);
  EXPECT_EQ(shown(record_of(now, 1)), shown(repaired_header(3, 5, 11, 10, 3, 250)));
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(shown(record_of(now, n)), shown(blank_node_record())) << "NODE record " << n;
  }
  // The numbers already run 1, 2, 3 without a gap or a killed message, so the rewrite that follows
  // must give back the same message bytes.
  EXPECT_TRUE(
      std::equal(now.begin() + 4 * kRecordSize, now.end(), before.begin() + 4 * kRecordSize));
  load_header();
  EXPECT_EQ(loaded.highest_msg_number, 3);
  EXPECT_EQ(loaded.first_msg_record, 5);
  EXPECT_EQ(loaded.next_free_record, 11);
  EXPECT_EQ(loaded.last_record, 10);
}

// The subjects of the messages along the chain the HEADER record describes,
// from first_msg_record to next_free_record, as the message phase walks it.
std::vector<std::string> subjects_on_the_chain(const std::vector<uint8_t>& file) {
  // Collects in chain order, so the result shows both which messages stayed and where they stand.
  // Returning true lets the walk go on; a break fails the test, because a rewritten chain must be
  // whole.
  struct Subjects : ChainVisitor {
    std::vector<std::string> subjects;
    bool message(const ChainMessage& msg) override {
      // Twelve characters are just enough for "Subject of 1", so the subjects compared here need
      // one-digit numbers.
      subjects.push_back(shown(msg.header).substr(kSubjectAt, 12));
      return true;
    }
    void broken(const ChainBreak& b) override {
      ADD_FAILURE() << "the chain breaks at record " << b.at;
    }
  } visitor;
  Record header = record_of(file, 1);
  MemoryRecords records(file.data(), file.size());
  // A field that cannot be read counts as 0 here, so a bad header shows as a wrong list of
  // subjects instead of stopping the helper.
  walk_chain(records,
             ChainBounds{read_decimal_field(header, kFirstMsgRecordField).value_or(0),
                         read_decimal_field(header, kNextFreeRecordField).value_or(0),
                         records.last_record()},
             visitor);
  return visitor.subjects;
}

// Messages 1 and 2 (records 5 to 7) under a HEADER whose next_free_record
// says 8, and messages 3, 4 and 5 behind it that the board wrote before it
// stopped, 4 of them killed. The message phase alone leaves the file; -fix
// walks the chain to the file's last record, so its renumbering keeps the
// four active ones.
TEST_F(RepairTest, RunWithFixTakesInTheMessagesBehindAStaleNextFreeRecord) {
  // Messages 3, 4 and 5 take records 8 to 10, 11, and 12 to 13. The chain really ends at 14, the
  // value the Repair line must show.
  MsgFileBuilder b(3);
  b.add_message(1, "12-30-91", 2, true, "hello");
  b.add_message(2, "12-31-91", 1);
  b.add_message(3, "01-02-92", 3, true, "behind the end");
  b.add_message(4, "01-03-92", 1, false);
  b.add_message(5, "01-04-92", 2, true, "last one");
  b.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length, "8");
  given(b);

  // A run without -fix has to stop with an error and leave the file alone. The killed message 4 is
  // among the three it counts.
  EXPECT_EQ(host.run({"-m", kPath, "-r"}), kExitDataFailure);
  EXPECT_NE(host.output_after_banner().find(
                "\r! /BBS/TENNISM.DEF: 3 msgs stand behind the HEADER's next free record 8: "
                "left as it was; repair with -FIX option to take them in.\n"),
            std::string::npos)
      << host.output_after_banner();
  // An ASSERT, because the second run is only meaningful when it starts from the same stale file.
  ASSERT_TRUE(after() == before);

  // The second run needs its own answers, and a fresh console keeps the first run's text out of
  // the output checked below.
  host.console = ScriptedConsole("3\n10\n");

  host.console.set_output_is_terminal(true);
  ASSERT_EQ(host.run({"-m", kPath, "-fix"}), kExitOk) << host.output_after_banner();
  const std::string out = host.output_after_banner();
  EXPECT_NE(out.find(repaired(3, 10, 5, 14)), std::string::npos) << out;
  EXPECT_NE(out.find("\r  Msgs: 00000 deleted, 00004 active.\n"), std::string::npos) << out;
  std::vector<uint8_t> now = after();
  EXPECT_EQ(sample_message_numbers(now), (std::vector<int16_t>{1, 2, 3, 4}));
  // Numbers alone would not tell which messages stayed, as they are given anew. The subject keeps
  // the old number: the message now numbered 4 is the former 5, and the killed 4 is gone.
  EXPECT_EQ(subjects_on_the_chain(now), (std::vector<std::string>{"Subject of 1", "Subject of 2",
                                                                  "Subject of 3", "Subject of 5"}));
  // The four messages kept have 2 + 1 + 3 + 2 = 8 blocks from record 5 on, so the end moves from
  // 14 to 13 in the rewrite. The blank in the third place shows that no digit is left behind.
  EXPECT_EQ(field_text(now, 1, kNextFreeRecordField.offset, 3), "13 ");
}

TEST_F(RepairTest, RunWithFixEndsWithCode3WhenTheHeaderCannotBeWritten) {
  given(garbage_header_file());
  answers("3\n250\n");
  // The very first changing call fails, so both questions are already answered when the repair
  // finds that it cannot write.
  host.faults.arm(FaultFileSystem::Fault::kDiskFull, 1);
  EXPECT_EQ(host.run({"-m", kPath, "-fix"}), kExitDataFailure);
  std::string out = host.output_after_banner();
  // The comparison is exact, so progress of the message phase would fail it. The Detail line shows
  // the name in capitals, while the error line gives it as it stood behind -m.
  EXPECT_EQ(out, kDetailLine + kNodePrompt + kLevelPrompt +
                     "\r! Error writing HEADER and NODE records of /bbs/TENNISM.DEF: injected "
                     "fault.\n")
      << "nothing runs after the failed repair";
}

}  // namespace
}  // namespace pelkaro
