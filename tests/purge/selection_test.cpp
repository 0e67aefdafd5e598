/*
 * Checks which messages a purge drops, at two levels. The first tests run the program on an
 * in-memory message file, built with MsgFileBuilder where it needs particular messages, and then
 * read back the exit code, console and file. The later ones call remove_by_age, remove_by_count
 * and renumber_messages directly on an MsgIndex, where the reason for each removal can be seen as
 * well as the result. Both levels rest on one order: age first, then count over what is left, then
 * new numbers for the messages that stay.
 */
#include "purge/selection.h"

#include <gtest/gtest.h>

#include "sample_conference.h"
#include "support/case_names.h"
#include "support/phase_fixture.h"
#include "testing/limited_allocator.h"

namespace pelkaro {
namespace {

// Must be the day of the test clock, so that a message dated kToday has age 0 and no age limit
// removes it.
constexpr const char* kToday = "01-05-92";
constexpr const char* kOld = "10-01-91";  // 96 days before today

// Widens the 16-bit numbers to int so that tests can compare them with plain int lists. The order
// is kept, so a comparison checks the sequence as well as the set.
std::vector<int> numbers_in(const std::vector<uint8_t>& file) {
  std::vector<int> out;
  for (int16_t n : sample_message_numbers(file)) out.push_back(n);
  return out;
}

// Messages 2, 5 and 9 are 96 days old and go by age, which leaves seven. The limit of 5 then takes
// the first two of those, 1 and 3, so 4, 6, 7, 8 and 10 stay and become 1 to 5.
TEST(PurgeMessages, TenMessagesByAgeThenByCount) {
  MsgFileBuilder b(1);
  for (int i = 1; i <= 10; ++i) b.add_message(i, i == 2 || i == 5 || i == 9 ? kOld : kToday);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-km", "60", "-mm", "5", "-r"}), 0);
  // Off a terminal the console holds the lines that stay, none of the
  // progress: which messages went is told by the file alone.
  EXPECT_EQ(f.console(),
            ": Processing /BBS/TENNISM.DEF.\n"
            "  Found 00010 active msgs.\n"
            "  Msgs: 00005 deleted, 00005 active.\n"
            "! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers "
            "keep the old numbers.\n"
            "+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(numbers_in(f.msg_file()), (std::vector<int>{1, 2, 3, 4, 5}));
}

struct SelectCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<int> kept;  // old numbers of the messages that stay
};

class SelectMessages : public testing::TestWithParam<SelectCase> {};

// Messages 1-6 aged 0, 10, 60, 61, 0 and -1 days (the last dated tomorrow).
TEST_P(SelectMessages, KeepsExactlyTheseMessages) {
  MsgFileBuilder b(2);
  for (const char* date :
       {"01-05-92", "12-26-91", "11-06-91", "11-05-91", "01-05-92", "01-06-92"}) {
    // A message added without a size fills one record, so using the next record as its number
    // gives six consecutive numbers. After the header record and two node records the first is 4.
    b.add_message(b.next_record(), date);
  }
  // Message numbers are the record numbers: 4..9.
  PhaseFixture f(b);
  EXPECT_EQ(f.run(GetParam().args), 0);
  std::vector<int> kept;
  // The cases count messages from 1, but the file numbers them from 4: a case that keeps {2, 5}
  // expects 5 and 8. None of the cases passes -r, so the old numbers are still in the file.
  for (int n : GetParam().kept) kept.push_back(n + 3);
  EXPECT_EQ(numbers_in(f.msg_file()), kept);
}

// For example, "-km 10 -mm 2" drops messages 3 and 4 as too old and 6 as dated tomorrow. That
// leaves 1, 2 and 5, one above the limit, so the count takes message 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectMessages,
    testing::Values(
        SelectCase{"age_equal_to_the_limit_stays", {"-km", "60"}, {1, 2, 3, 5}},
        SelectCase{"dated_after_today_goes_even_by_default", {"-mm", "999"}, {1, 2, 3, 4, 5}},
        SelectCase{"max_age_1_keeps_today", {"-km", "1"}, {1, 5}},
        SelectCase{"max_msgs_1_keeps_the_last", {"-mm", "1"}, {5}},
        SelectCase{"count_removes_the_first_in_the_file", {"-mm", "2"}, {4, 5}},
        SelectCase{"count_steps_over_removed_by_age", {"-km", "10", "-mm", "2"}, {2, 5}},
        SelectCase{"max_msgs_above_the_count_removes_nothing_more",
                   {"-km", "60", "-mm", "4"},
                   {1, 2, 3, 5}}),
    RowName());

// No message is killed, too old or beyond the count, and -r is absent, so no rewrite is due.
// Comparing bytes alone would not show this, since a rewrite could produce an identical file; the
// call count does.
TEST(PurgeMessages, NothingToDoLeavesTheFileUnwritten) {
  MsgFileBuilder b(3);
  for (int i = 1; i <= 42; ++i) b.add_message(i, kToday, 1 + i % 3);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-km", "100", "-q"}), 0);
  EXPECT_EQ(f.console(),
            ": Processing /BBS/TENNISM.DEF.\n"
            "  Found 00042 active msgs.\n"
            "  Msgs: 00000 deleted, 00042 active.\n"
            "+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.host.faults.calls(), 0);  // not one write, create or rename
}

// New numbers follow the order in the file, not the old values: 120 comes first and becomes 1, 95
// becomes 2. The header's highest number drops from 120 to 2 with them.
TEST(PurgeMessages, RenumberAloneRewrites) {
  MsgFileBuilder b(3);
  b.add_message(120, kToday, 2);
  b.add_message(95, kToday);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-r"}), 0);
  EXPECT_EQ(numbers_in(f.msg_file()), (std::vector<int>{1, 2}));
  EXPECT_EQ(field_text(f.msg_file(), 5, 1, 4), "1   ");
  EXPECT_EQ(field_text(f.msg_file(), 1, 0, 8), "2       ");
}

// Killed messages alone are enough to cause a rewrite, even when neither limit removes anything.
// What is left is one header record and two node records, hence 3 * 128 bytes. With -r the highest
// number restarts at 0; without it 8 is kept, although message 8 itself is gone.
TEST(PurgeMessages, AllKilledRewritesToAnEmptyMessageArea) {
  for (bool renumber : {true, false}) {
    SCOPED_TRACE(renumber);
    MsgFileBuilder b(2);
    b.add_message(7, kToday, 2, false);
    b.add_message(8, kToday, 1, false);
    PhaseFixture f(b);
    EXPECT_EQ(
        f.run(renumber ? std::vector<std::string>{"-r"} : std::vector<std::string>{"-km", "9"}), 0);
    auto file = f.msg_file();
    ASSERT_EQ(file.size(), 3u * 128u);
    EXPECT_EQ(field_text(file, 1, 0, 8), renumber ? "0       " : "8       ");
    EXPECT_EQ(field_text(file, 1, 74, 7), "4      ");
    EXPECT_EQ(field_text(file, 1, 81, 7), "3      ");
  }
}

// Unlike a file whose messages are all killed, one that never held any is reported as empty and
// left unchanged, even with -r.
TEST(PurgeMessages, AFileWithoutMessagesIsEmpty) {
  MsgFileBuilder b(2);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-r"}), 0);
  EXPECT_EQ(f.console(),
            ": Processing /BBS/TENNISM.DEF.\n  Found 00000 active msgs.\n"
            "  Msgfile is empty.\n+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(f.msg_file(), f.original);
}

// TestHost starts with no files and adds no -m of its own, so each case names its file or
// deliberately omits it. The file system must still be empty afterwards: a failed run may not
// leave a new file behind.
TEST(PurgeMessages, FilesThatCannotBeWorkedOn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* alert;
  };
  const Case cases[] = {
      {"missing_file",
       {"-m", "/bbs/NONE.DEF", "-r"},
       3,
       "Error opening /bbs/NONE.DEF: no such file."},
      {"no_name", {"-r"}, 3, "No message file named (-m): the message phase does not run."},
      {"name_too_long", {"-m", "/bbs/" + std::string(260, 'N'), "-r"}, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    EXPECT_EQ(host.run(c.args), c.code);
    // A null alert stands for a message checked only by its key words.
    if (c.alert) {
      EXPECT_NE(host.console.output().find(std::string("! ") + c.alert + "\n"), std::string::npos)
          << host.console.output();
    } else {
      EXPECT_NE(host.console.output().find("is too long"), std::string::npos);
    }
    EXPECT_TRUE(host.mem.all_files().empty());
  }
}

TEST(PurgeMessages, MoreThan9999MessagesAreNotRenumbered) {
  MsgFileBuilder b(1);
  // The numbers wrap after 9000, so they fit in four digits and some occur twice. The limit of
  // 20000 keeps the count from removing any, so all 10000 would stay and the last would need the
  // number 10000, a fifth digit.
  for (int i = 0; i < 10000; ++i) b.add_message(i % 9000 + 1, kToday);
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-r", "-q", "-mm", "20000"}), 3);
  EXPECT_NE(
      f.console().find(
          "! 10000 msgs would stay: renumbering needs four digits; msg file left untouched.\n"),
      std::string::npos);
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.host.mem.all_files(), std::vector<std::string>{kMsgPath});
}

TEST(PurgeMessages, AFileNamedInLowerCaseOnDiskIsFound) {
  MsgFileBuilder b(1);
  b.add_message(5, kToday);
  TestHost host;
  host.mem.add_file("/srv/bbs/tennism.def", b.bytes());
  EXPECT_EQ(host.run({"-m", "/Srv/BBS/TennisM.Def", "-r"}), 0);
  EXPECT_EQ(numbers_in(host.mem.contents("/srv/bbs/tennism.def")), std::vector<int>{1});
  // The result must replace the file under its name on disk; a second file in the spelling typed
  // after -m would show up here.
  EXPECT_EQ(host.mem.all_files(), std::vector<std::string>{"/srv/bbs/tennism.def"});
}

// --- The selection on the index alone ---------------------------------------

using F = MsgFate;

// deleted and active are totals after both passes, while by_count covers the count pass alone: how
// many it removed, then the first and last of their numbers. An empty by_count expects the default
// value, for a pass that removed nothing.
struct IndexCase {
  const char* name;
  std::vector<int16_t> ages;  // of messages numbered 21, 22, 23 ... in chain order
  int16_t max_age;
  int16_t max_msgs;
  std::vector<MsgFate> fates;
  int16_t deleted, active;
  CountRemoval by_count;
};

class SelectOnTheIndex : public testing::TestWithParam<IndexCase> {};

// Each entry keeps its number; the fate says why it goes; the ones that stay
// get 1, 2, 3 ... as new numbers, the ones that go keep their old one there.
TEST_P(SelectOnTheIndex, MarksWhyEachEntryGoesAndNumbersTheRest) {
  const IndexCase& c = GetParam();
  LimitedAllocator alloc(size_t(1) << 30);
  MsgIndex index;
  ASSERT_TRUE(index.allocate(alloc));
  for (size_t i = 0; i < c.ages.size(); ++i) {
    const int16_t n = static_cast<int16_t>(21 + i);
    // The new number starts out equal to the old one, which is why entries that go still show
    // their old number there. Offsets advance by one 128-byte record per entry.
    ASSERT_TRUE(index.append(alloc, MsgIndexEntry{n, n, 1, c.ages[i], int32_t(i) * 128}));
  }
  // The order matters: the count pass works from the totals of the age pass and updates them, and
  // numbering needs every fate settled.
  SelectionCounts counts = remove_by_age(index, c.max_age);
  const CountRemoval removal = remove_by_count(index, c.max_msgs, counts);
  renumber_messages(index);

  EXPECT_EQ(counts.deleted, c.deleted);
  EXPECT_EQ(counts.active, c.active);
  EXPECT_EQ(removal.removed, c.by_count.removed);
  EXPECT_EQ(removal.first_number, c.by_count.first_number);
  EXPECT_EQ(removal.last_number, c.by_count.last_number);
  ASSERT_EQ(index.count(), c.fates.size());
  int16_t next = 0;
  for (size_t i = 0; i < index.count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(index[i].number, 21 + int(i));
    EXPECT_EQ(index[i].fate, c.fates[i]);
    // next advances only for entries that stay. With fates too old, beyond, beyond, too old,
    // stays, stays, the new numbers are 21, 22, 23, 24, 1, 2.
    EXPECT_EQ(index[i].new_number, index[i].goes() ? 21 + int(i) : ++next);
  }
}

// In the case with ages 90, 1, 2, 99, 3, 4, entries 21 and 24 go by age. Four are left against a
// limit of 2, so the count takes 22 and 23: four deleted in total, but only two by count.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectOnTheIndex,
    testing::Values(
        IndexCase{"nothing_goes", {0, 5, 60}, 60, 999, {F::kStays, F::kStays, F::kStays}, 0, 3, {}},
        IndexCase{"older_than_the_limit_and_after_today",
                  {61, 60, -1, 0},
                  60,
                  999,
                  {F::kTooOld, F::kStays, F::kDatedAfterToday, F::kStays},
                  2,
                  2,
                  {}},
        IndexCase{"after_today_goes_whatever_the_limit",
                  {-3, 100},
                  32000,
                  999,
                  {F::kDatedAfterToday, F::kStays},
                  1,
                  1,
                  {}},
        IndexCase{"count_takes_the_first_left_past_the_ones_gone_by_age",
                  {90, 1, 2, 99, 3, 4},
                  60,
                  2,
                  {F::kTooOld, F::kBeyondCount, F::kBeyondCount, F::kTooOld, F::kStays, F::kStays},
                  4,
                  2,
                  {2, 22, 23}},
        IndexCase{"one_beyond_the_count",
                  {1, 2, 3},
                  60,
                  2,
                  {F::kBeyondCount, F::kStays, F::kStays},
                  1,
                  2,
                  {1, 21, 21}},
        IndexCase{"count_zero_takes_all",
                  {1, -1},
                  60,
                  0,
                  {F::kBeyondCount, F::kDatedAfterToday},
                  2,
                  0,
                  {1, 21, 21}}),
    RowName());

// Killed messages go to a table of their own: the selection, the counts and
// the numbering see only the active ones.
TEST(SelectOnTheIndex, KilledEntriesStayOutOfTheActiveTable) {
  LimitedAllocator alloc(size_t(1) << 30);
  MsgIndex index;
  ASSERT_TRUE(index.allocate(alloc));
  // append chooses the table by the entry's fate, so the killed entries on either side of message
  // 6 must not shift its position or its new number.
  ASSERT_TRUE(index.append(alloc, MsgIndexEntry{5, 5, 1, 0, 0, MsgFate::kKilled}));
  ASSERT_TRUE(index.append(alloc, MsgIndexEntry{6, 6, 1, 0, 128}));
  ASSERT_TRUE(index.append(alloc, MsgIndexEntry{7, 7, 1, 0, 256, MsgFate::kKilled}));
  SelectionCounts counts = remove_by_age(index, 60);
  renumber_messages(index);
  EXPECT_EQ(counts.active, 1);
  EXPECT_EQ(counts.deleted, 0);
  ASSERT_EQ(index.count(), 1u);
  EXPECT_EQ(index[0].new_number, 1);
  ASSERT_EQ(index.killed().count(), 2u);
  // Killed entries keep their chain order and their file offset, so the second one is message 7 at
  // offset 256.
  EXPECT_EQ(index.killed()[1].number, 7);
  EXPECT_EQ(index.killed()[1].file_offset, 256);
}

}  // namespace
}  // namespace pelkaro
