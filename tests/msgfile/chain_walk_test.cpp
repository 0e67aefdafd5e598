/*
 * Runs walk_chain over small built files and randomly damaged samples, and checks what it tells
 * its visitor, which records it reads and how it ends. The table rows compare events that Recorder
 * writes as text; RawEvents keeps the values instead, for a step-by-step check against the chain
 * rule; NotedRecords stands between the walk and the file to log reads and fail one on demand.
 * Bounds mostly come from the file's own HEADER record, so a test damages next_free_record in the
 * bytes before deriving them.
 */
#include "msgfile/chain_walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "msgfile/decimal_field.h"
#include "sample_conference.h"
#include "support/case_names.h"
#include "support/msg_file_builder.h"

namespace pelkaro {
namespace {

constexpr const char* kDate = "01-05-92";

std::string num(std::optional<int16_t> n) {
  return n ? "#" + std::to_string(*n) : std::string("#-");
}

// Every event of a walk as one line of text, in the order told.
class Recorder : public ChainVisitor {
 public:
  // With 0 the walk is not stopped, because the count of messages is already 1 when it is first
  // compared.
  explicit Recorder(int stop_at_message = 0) : stop_at_(stop_at_message) {}

  bool message(const ChainMessage& m) override {
    events.push_back("msg " + std::to_string(m.at) + " x" + std::to_string(m.blocks) +
                     (m.active ? " active " : " killed ") + num(m.number()));
    // The event is noted before the answer is given, so the message that stops the walk is still
    // in the list.
    return ++messages_ != stop_at_;
  }
  void broken(const ChainBreak& b) override {
    // A found record of 0 means the search came up empty. An overwritten record 4 in the
    // five-message file reads "break 4 -> 6 #3 resumes".
    events.push_back("break " + std::to_string(b.at) + " -> " +
                     (b.found ? std::to_string(b.found) + " " + num(b.found_number) : "none") +
                     (b.resumes ? " resumes" : " ends"));
  }
  void header_inside(const HeaderInside& h) override {
    events.push_back("inside " + std::to_string(h.at) + " " + num(h.number) + " of " +
                     std::to_string(h.msg_at));
  }
  void behind_end(int32_t from, int count) override {
    events.push_back("behind " + std::to_string(from) + " x" + std::to_string(count));
  }

  std::vector<std::string> events;

 private:
  int stop_at_;
  int messages_ = 0;
};

// One NODE record, then messages 1 at record 3, 2 at 4 (two blocks), 3 at 6
// (killed), 4 at 7 and 5 at 8 (two blocks); the file ends at record 9.
MsgFileBuilder five() {
  MsgFileBuilder b(1);
  b.add_message(1, kDate);
  b.add_message(2, kDate, 2);
  b.add_message(3, kDate, 1, false);
  b.add_message(4, kDate);
  b.add_message(5, kDate, 2);
  return b;
}

// Changes the builder passed in and returns the same one, so that further damage can be chained
// onto it.
MsgFileBuilder& next_free(MsgFileBuilder& b, int record) {
  return b.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length,
                            std::to_string(record));
}

// The bounds a run takes from the HEADER record and the file's length.
ChainBounds header_bounds(const std::vector<uint8_t>& file) {
  Record header;
  // Copies a full record without checking the length, so the file must hold at least its HEADER
  // record.
  std::copy_n(file.begin(), kRecordSize, header.begin());
  // In the order first message, next free, last record. A field that gives no number becomes 0,
  // and the division drops a partial record at the end.
  return {read_decimal_field(header, kFirstMsgRecordField).value_or(0),
          read_decimal_field(header, kNextFreeRecordField).value_or(0),
          static_cast<int32_t>(file.size() / kRecordSize)};
}

struct WalkCase {
  // The defaults let a row stop after its events when it neither looks inside messages nor needs
  // bounds of its own.
  WalkCase(const char* name, std::vector<uint8_t> file, std::vector<std::string> events,
           bool look_inside = false, std::optional<ChainBounds> bounds = std::nullopt)
      : name(name),
        file(std::move(file)),
        events(std::move(events)),
        look_inside(look_inside),
        bounds(bounds) {}
  const char* name;
  std::vector<uint8_t> file;
  std::vector<std::string> events;
  bool look_inside;
  std::optional<ChainBounds> bounds;  // otherwise as the HEADER says
};

// GoogleTest finds this through the namespace of WalkCase and shows the row's name in place of the
// object's raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> kAllFive = {"msg 3 x1 active #1", "msg 4 x2 active #2",
                                           "msg 6 x1 killed #3", "msg 7 x1 active #4",
                                           "msg 8 x2 active #5"};

std::vector<WalkCase> walk_cases() {
  // Record 10 lies within the file but carries no message, so the walk reaches next_free_record,
  // counts nothing there and tells no behind_end event.
  MsgFileBuilder free_space = five();
  free_space.add_blank_record();  // record 10
  next_free(free_space, 10);
  MsgFileBuilder nf7 = five(), nf7_broken = five(), nf6_cut = five(), nf5 = five();
  MsgFileBuilder beyond = five(), beyond_long = five();
  next_free(nf7, 7);
  next_free(nf7_broken, 7).corrupt_record(6);
  // The count behind record 6 takes messages 6 and 7 and stops at the overwritten 8, which gives
  // "behind 6 x2".
  next_free(nf6_cut, 6).corrupt_record(8);
  // Record 5 is the second block of message 4. With 4 overwritten, the search lands on 6, already
  // past next_free_record, so nothing is counted behind it.
  next_free(nf5, 5).corrupt_record(4);
  next_free(beyond, 900);
  // Three blocks from record 8 would reach record 10, while the file ends at 9. The limit is the
  // file's real end, not the 900 in the HEADER.
  next_free(beyond_long, 900).patch_record(8, kBlockCountAt, "3   ");
  // Four blocks from record 4 cover 4 to 7, hiding messages 3 and 4, and the next step still lands
  // on a true header at 8. Looking inside names the one at 6 and not the one at 7.
  const std::vector<uint8_t> swallowing = five().patch_record(4, kBlockCountAt, "4   ").bytes();
  const std::vector<uint8_t> all = five().bytes();
  // A search that ends exactly at next_free_record differs from one that ends beyond it: with the
  // limit at 7 and record 6 overwritten, the walk does not resume at 7, but the messages at 7 and
  // 8 are still counted behind it.
  return {
      {"the whole chain by its block counts", all, kAllFive},
      {"an overwritten header block is searched past",
       five().corrupt_record(4).bytes(),
       {"msg 3 x1 active #1", "break 4 -> 6 #3 resumes", "msg 6 x1 killed #3", "msg 7 x1 active #4",
        "msg 8 x2 active #5"}},
      {"a break with no header behind it ends the walk",
       five().corrupt_record(7).corrupt_record(8).bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "msg 6 x1 killed #3", "break 7 -> none ends"}},
      {"a block count of 0 is a break",
       five().patch_record(6, kBlockCountAt, "0   ").bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "break 6 -> 7 #4 resumes", "msg 7 x1 active #4",
        "msg 8 x2 active #5"}},
      {"a block count without digits is a break",
       five().patch_record(3, kBlockCountAt, "    ").bytes(),
       {"break 3 -> 4 #2 resumes", "msg 4 x2 active #2", "msg 6 x1 killed #3", "msg 7 x1 active #4",
        "msg 8 x2 active #5"}},
      {"a block count one past the file's end is a break",
       five().patch_record(8, kBlockCountAt, "3   ").bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "msg 6 x1 killed #3", "msg 7 x1 active #4",
        "break 8 -> none ends"}},
      {"a message number that is no number",
       five().patch_record(7, kMsgNumberAt, "x   ").bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "msg 6 x1 killed #3", "msg 7 x1 active #-",
        "msg 8 x2 active #5"}},
      {"messages behind next_free_record are counted",
       nf7.bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "msg 6 x1 killed #3", "behind 7 x2"}},
      {"the count behind next_free_record stops at a break",
       nf6_cut.bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "behind 6 x2"}},
      {"a search that finds a message at next_free_record ends the walk there",
       nf7_broken.bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "break 6 -> 7 #4 ends", "behind 7 x2"}},
      {"a search that finds a message behind next_free_record ends the walk",
       nf5.bytes(),
       {"msg 3 x1 active #1", "break 4 -> 6 #3 ends"}},
      {"free space at next_free_record is nothing behind it", free_space.bytes(), kAllFive},
      {"a next_free_record beyond the file ends at its last record", beyond.bytes(), kAllFive},
      {"a next_free_record beyond the file: a count past the file is still a break",
       beyond_long.bytes(),
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "msg 6 x1 killed #3", "msg 7 x1 active #4",
        "break 8 -> none ends"}},
      {"looking inside names the first header among a message's blocks",
       swallowing,
       {"msg 3 x1 active #1", "msg 4 x4 active #2", "inside 6 #3 of 4", "msg 8 x2 active #5"},
       true},
      {"without looking inside the swallowed headers go untold",
       swallowing,
       {"msg 3 x1 active #1", "msg 4 x4 active #2", "msg 8 x2 active #5"}},
      {"looking inside a chain without damage tells nothing more", all, kAllFive, true},
      {"an empty message area", all, {}, false, ChainBounds{3, 3, 2}},
      {"first and next free record the same: the messages there are behind it",
       all,
       {"behind 3 x5"},
       false,
       ChainBounds{3, 3, 9}},
      {"a walk from record 1 finds the first message by searching",
       all,
       {"break 1 -> 3 #1 resumes", "msg 3 x1 active #1", "msg 4 x2 active #2", "msg 6 x1 killed #3",
        "msg 7 x1 active #4", "msg 8 x2 active #5"},
       false,
       ChainBounds{1, 10, 9}},
  };
}

class ChainWalkEvents : public testing::TestWithParam<WalkCase> {};

TEST_P(ChainWalkEvents, AreToldInRecordOrder) {
  const WalkCase& c = GetParam();
  MemoryRecords records(c.file.data(), c.file.size());
  Recorder recorder;
  ChainWalkOptions options;
  options.look_inside = c.look_inside;
  // The argument of value_or is evaluated even when the row brings its own bounds, so those rows
  // need a file with a HEADER record too.
  const ChainBounds bounds = c.bounds.value_or(header_bounds(c.file));
  // A walk that ends at a break without resuming still counts as ended; the other results are for
  // failed reads and visitors that stop it.
  EXPECT_EQ(walk_chain(records, bounds, recorder, options), ChainWalkEnd::kEnded);
  EXPECT_EQ(recorder.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainWalkEvents, testing::ValuesIn(walk_cases()), RowName());

// Every event in its raw form, for the rules below.
struct RawEvents : ChainVisitor {
  struct Msg {
    int32_t at;
    int16_t blocks;
  };
  std::vector<Msg> msgs;
  std::vector<ChainBreak> breaks;  // the record they refer to is not kept
  // Messages and breaks are kept in separate lists, so this is what preserves how they followed
  // one another.
  std::vector<int32_t> order;      // the record of each message and break, as told
  // Both stay 0 when no behind_end event comes, which the test reads as a count of nothing.
  int32_t behind_from = 0;
  int behind = 0;
  bool message(const ChainMessage& m) override {
    msgs.push_back({m.at, m.blocks});
    order.push_back(m.at);
    return true;
  }
  void broken(const ChainBreak& b) override {
    breaks.push_back(b);
    order.push_back(b.at);
  }
  void behind_end(int32_t from, int count) override {
    behind_from = from;
    behind = count;
  }
};

// Generated message files with random damage to block counts, header blocks
// and next_free_record, judged record by record: the chain goes from each
// message to the record its count points at, a break's search finds the
// first record behind it that carries the chain, and the count behind
// next_free_record is the chain's length from there.
TEST(ChainWalkOnDamagedFiles, EveryStepFollowsTheChainRule) {
  // One generator runs through the whole loop, so the damage for a seed depends on the seeds
  // before it; leaving some out changes the later files.
  std::mt19937 rng(2024);
  int breaks = 0, behind = 0, resumed = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SampleMessageFile shape;
    shape.seed = seed;
    shape.messages = 30;
    std::vector<uint8_t> file = make_sample_message_file(shape);
    const int32_t last = static_cast<int32_t>(file.size() / kRecordSize);
    std::uniform_int_distribution<int32_t> record_of(5, last);
    // One to three hits per file. A hit may fall on a text block, which the chain steps over
    // unless a search reads it.
    for (int d = 0; d < 1 + int(seed % 3); ++d) {
      // Records are numbered from 1, so record 5 starts at 4 * kRecordSize.
      uint8_t* rec = &file[size_t(record_of(rng) - 1) * kRecordSize];
      switch (rng() % 4) {
        case 0:
          std::fill(rec, rec + kRecordSize, uint8_t{'~'});
          break;
        case 1:
          // A count of 0 is a break wherever it stands in a header; 77 is one only when it runs
          // past the end of the file, and otherwise swallows what follows.
          std::copy_n(seed % 2 ? "0   " : "77  ", 4, rec + kBlockCountAt);
          break;
        case 2:
          std::copy_n("3   ", 4, rec + kBlockCountAt);
          break;
        default: {
          const std::string at = std::to_string(record_of(rng));
          // Blanked first, so that a shorter number leaves no digits of the old one behind it.
          std::fill_n(file.begin() + kNextFreeRecordField.offset, kNextFreeRecordField.length,
                      uint8_t{' '});
          std::copy(at.begin(), at.end(), file.begin() + kNextFreeRecordField.offset);
        }
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ChainBounds bounds = header_bounds(file);
    // The walk stops at whichever comes first: with next_free_record at 900 in a file of 9
    // records, the end is 10.
    const int32_t end = std::min(bounds.next_free, last + 1);
    MemoryRecords records(file.data(), file.size());
    // Leans on chain_block_count, so the test judges the steps of the walk and not what makes a
    // valid header.
    auto carries = [&](int32_t r) {
      Record rec;
      return records.read(r, rec) && chain_block_count(rec, r, last).has_value();
    };
    RawEvents ev;
    ASSERT_EQ(walk_chain(records, bounds, ev), ChainWalkEnd::kEnded);

    // Each message or break stands where the one before it leads.
    int32_t expected = bounds.first;
    size_t m = 0, b = 0;
    for (int32_t at : ev.order) {
      ASSERT_EQ(at, expected);
      // The two lists are taken up in step with the order list: an event that is not the next
      // message has to be the next break.
      if (m < ev.msgs.size() && ev.msgs[m].at == at) {
        ASSERT_TRUE(carries(at));
        expected = at + ev.msgs[m++].blocks;
        continue;
      }
      const ChainBreak& br = ev.breaks[b++];
      ASSERT_FALSE(carries(at));
      int32_t first_found = 0;
      // Searches up to the file's last record rather than to the end of the walk, since a break
      // also names a message found at or behind next_free_record.
      for (int32_t r = at + 1; r <= last && first_found == 0; ++r) first_found = carries(r) ? r : 0;
      EXPECT_EQ(br.found, first_found) << "break at " << at;
      EXPECT_EQ(br.resumes, first_found != 0 && first_found < end) << "break at " << at;
      // Without a find the walk is over, and last + 1 satisfies the check below the loop.
      expected = br.resumes ? br.found : (br.found != 0 ? br.found : last + 1);
      resumed += br.resumes;
    }
    // Not an equality, because a message or a search can carry the walk across next_free_record.
    EXPECT_TRUE(expected >= end) << "the walk stopped early, at " << expected;
    // The count behind next_free_record, when the walk came to it.
    int count = 0;
    // Only a walk that lands exactly on next_free_record counts what is behind it; one that steps
    // over it does not.
    if (expected == bounds.next_free) {
      for (int32_t r = expected; r <= last && carries(r);) {
        Record rec;
        records.read(r, rec);
        // The count has a value here, since the loop condition has just found that this record
        // carries the chain.
        r += *chain_block_count(rec, r, last);
        ++count;
      }
    }
    EXPECT_EQ(ev.behind, count);
    if (count > 0) {
      EXPECT_EQ(ev.behind_from, bounds.next_free);
    }
    breaks += int(ev.breaks.size());
    behind += count > 0;
  }
  // The damage drawn showed each kind of case.
  EXPECT_GT(breaks, 15);
  // These floors keep the test from passing on files that were barely damaged. They are loose
  // because uniform_int_distribution may draw differently in another standard library.
  EXPECT_GT(resumed, 5);
  EXPECT_GE(behind, 3);
}

// The records of memory, with every read noted and one record that cannot
// be read.
class NotedRecords : public RecordSource {
 public:
  NotedRecords(const std::vector<uint8_t>& file, int32_t failing = 0)
      : records_(file.data(), file.size()), failing_(failing) {}
  bool read(int32_t n, Record& rec) override {
    // Noted before the outcome is known, so a failed attempt shows in the list as well. The
    // default failing record 0 matches no real one, as numbering starts at 1.
    reads.push_back(n);
    return n != failing_ && records_.read(n, rec);
  }
  std::vector<int32_t> reads;

 private:
  MemoryRecords records_;
  int32_t failing_;
};

// Each record is read once: a record the search found is not read again
// when the walk or the count behind next_free_record steps onto it.
TEST(ChainWalkReads, EachRecordOnceInRisingOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool look_inside;
    std::vector<int32_t> reads;
  };
  MsgFileBuilder nf7_broken = five();
  next_free(nf7_broken, 7).corrupt_record(6);
  // Records 5 and 9 are second blocks, read only when looking inside or searching. In the first
  // search row, 5 and 6 are read to find message 3, and the walk then goes from 6 straight to 7.
  const std::vector<Case> cases = {
      {"header blocks only", five().bytes(), false, {3, 4, 6, 7, 8}},
      {"every block when looking inside", five().bytes(), true, {3, 4, 5, 6, 7, 8, 9}},
      {"a search", five().corrupt_record(4).bytes(), false, {3, 4, 5, 6, 7, 8}},
      {"a search to next_free_record and the count behind it",
       nf7_broken.bytes(),
       false,
       {3, 4, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotedRecords records(c.file);
    Recorder recorder;
    ChainWalkOptions options;
    options.look_inside = c.look_inside;
    EXPECT_EQ(walk_chain(records, header_bounds(c.file), recorder, options), ChainWalkEnd::kEnded);
    EXPECT_EQ(records.reads, c.reads);
  }
}

// A failed read ends the walk at once: nothing is told of the record, nor of
// a break whose search did not finish.
TEST(ChainWalkReads, AFailedReadEndsTheWalkWithNothingMoreTold) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int32_t failing;
    bool look_inside;
    std::vector<std::string> events;
  };
  MsgFileBuilder nf7 = five();
  next_free(nf7, 7);
  // The third row shows that a message is told before its inner blocks are read: record 5 fails,
  // yet message 4 is in the list. In the last row 7 was read and could be counted, but the failure
  // at 8 suppresses the whole count.
  const std::vector<Case> cases = {
      {"a header block", five().bytes(), 6, false, {"msg 3 x1 active #1", "msg 4 x2 active #2"}},
      {"during a search", five().corrupt_record(4).bytes(), 5, false, {"msg 3 x1 active #1"}},
      {"inside a message", five().bytes(), 5, true, {"msg 3 x1 active #1", "msg 4 x2 active #2"}},
      {"behind next_free_record",
       nf7.bytes(),
       8,
       false,
       {"msg 3 x1 active #1", "msg 4 x2 active #2", "msg 6 x1 killed #3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotedRecords records(c.file, c.failing);
    Recorder recorder;
    ChainWalkOptions options;
    options.look_inside = c.look_inside;
    EXPECT_EQ(walk_chain(records, header_bounds(c.file), recorder, options),
              ChainWalkEnd::kReadFailed);
    EXPECT_EQ(recorder.events, c.events);
  }
}

TEST(ChainWalk, StopsWhenTheVisitorSaysSo) {
  const std::vector<uint8_t> file = five().bytes();
  NotedRecords records(file);
  Recorder recorder(2);
  EXPECT_EQ(walk_chain(records, header_bounds(file), recorder), ChainWalkEnd::kStopped);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"msg 3 x1 active #1", "msg 4 x2 active #2"}));
  // Record 6 is not read: the walk asks for nothing more once the visitor has declined.
  EXPECT_EQ(records.reads, (std::vector<int32_t>{3, 4}));
}

// A partial record at the end is no record; nothing outside the file reads.
TEST(MemoryRecords, HoldWholeRecordsOnly) {
  std::vector<uint8_t> bytes(2 * kRecordSize + 100, uint8_t{'a'});
  // The second record and the partial one share a letter that the first lacks, so a read from a
  // wrong offset shows up at the border between records 1 and 2.
  std::fill(bytes.begin() + kRecordSize, bytes.end(), uint8_t{'b'});
  MemoryRecords records(bytes.data(), bytes.size());
  EXPECT_EQ(records.last_record(), 2);
  Record rec;
  ASSERT_TRUE(records.read(2, rec));
  EXPECT_EQ(rec[0], 'b');
  ASSERT_TRUE(records.read(1, rec));
  EXPECT_EQ(rec[kRecordSize - 1], 'a');
  EXPECT_FALSE(records.read(0, rec));
  EXPECT_FALSE(records.read(3, rec));
}

}  // namespace
}  // namespace pelkaro
