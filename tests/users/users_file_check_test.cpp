// The users-file check on its own: each problem with its slot and sentence,
// the counts, the size limit on both sides, and a read that fails.
#include "users/users_file_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"
#include "testing/limited_allocator.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

// Builds users files byte by byte in the test host's memory, opens them for reading and compares
// what check_users_file returns with hand-worked results. The table-driven cases use ten-slot
// files, small enough to follow each name's probe path by hand, and pass through one shared test
// body. Two further tests cover what the table cannot: the size limit, with files built in a loop,
// and an allocator that refuses the read. Every test opens its file before the check, since the
// check takes an open file and not a path.
constexpr const char* kUsers = "/bbs/TENNISU.DEF";

// Ten slots: "X" has its home at 9 and probes 9, 6, 3, 0, 7, ...; "AB" has
// its home at 7.
std::vector<uint8_t> ten_slots(const std::vector<std::pair<int, UserRecord>>& at) {
  // Blanks make every slot free to begin with, so a lookup stops at any slot the caller does not
  // fill.
  std::vector<uint8_t> file(10 * kUserRecordSize, ' ');
  for (const auto& [slot, rec] : at) {
    // Slots count from 1, so slot 9 starts at byte 8 * kUserRecordSize. Callers must stay within 1
    // to 10, as nothing here checks the range.
    std::copy(rec.begin(), rec.end(), file.begin() + (slot - 1) * kUserRecordSize);
  }
  return file;
}

// The last argument is the last-read message: 2 for X and 3 for AB, so neither is above the
// highest number 3 that most cases pass.
const UserRecord kX = user_record("X", 5, "01-02-92", 2);
const UserRecord kAB = user_record("AB", 5, "01-03-92", 3);

struct UsersCheckCase {
  const char* name;
  std::vector<uint8_t> file;
  // Without a value, last-read pointers are not compared at all.
  std::optional<int16_t> highest;
  // Whole records only: 20 bytes after ten records still give 10, and the finding names slot 11.
  int32_t slots;
  // Counts users that a lookup cannot reach, and both holders of a repeated name, but no blank
  // slots or NEWUSER placeholders.
  int users;
  std::vector<CheckFinding> findings;
};

// This fixture hides the result type of the same name, which is why the tests write
// pelkaro::UsersFileCheck for the result.
class UsersFileCheck : public testing::TestWithParam<UsersCheckCase> {};

TEST_P(UsersFileCheck, FindsEachProblemWithItsSlot) {
  const UsersCheckCase& c = GetParam();
  TestHost host;
  host.mem.add_file(kUsers, c.file);
  std::unique_ptr<File> file = opened(host.platform.fs, kUsers, OpenMode::kRead);
  ASSERT_TRUE(file);
  const pelkaro::UsersFileCheck r = check_users_file(*file, host.alloc, c.highest);
  ASSERT_TRUE(r.status.ok()) << r.status.text();
  EXPECT_EQ(r.slot_count, c.slots);
  EXPECT_EQ(r.users, c.users);
  EXPECT_FALSE(r.too_large);
  // Must stop the test on a mismatch, because the loop below indexes both lists by the same i. The
  // order counts too: slot 6 is expected before slot 9.
  ASSERT_EQ(r.findings.size(), c.findings.size());
  for (size_t i = 0; i < c.findings.size(); ++i) {
    EXPECT_EQ(r.findings[i].at, c.findings[i].at) << i;
    EXPECT_EQ(r.findings[i].text, c.findings[i].text) << i;
  }
  EXPECT_EQ(host.faults.calls(), 0);
}

std::vector<uint8_t> with_tail(std::vector<uint8_t> file, size_t bytes) {
  file.insert(file.end(), bytes, 'z');
  return file;
}

// X's probe path explains the lookup cases. With X in slot 6 and slot 9 blank, the search starts
// at 9 and ends there. With X in both, the search ends at 9, so slot 6 is unreachable and each
// slot gets its own finding.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsersFileCheck,
    testing::Values(
        UsersCheckCase{"clean", ten_slots({{9, kX}, {7, kAB}}), 3, 10, 2, {}},
        UsersCheckCase{"a_placeholder_and_blank_slots_are_no_users",
                       ten_slots({{9, kX}, {7, kAB}, {1, user_record("NEWUSER", 0, "01-01-80")}}),
                       3,
                       10,
                       2,
                       {}},
        UsersCheckCase{"a_user_behind_a_free_slot",
                       ten_slots({{7, kAB}, {6, kX}}),
                       3,
                       10,
                       2,
                       {{6,
                         "X cannot be found: a lookup of the name stops at the free slot 9 "
                         "first"}}},
        UsersCheckCase{"the_same_name_twice",
                       ten_slots({{9, kX}, {6, user_record("X", 5, "01-02-92", 1)}}),
                       3,
                       10,
                       2,
                       {{6,
                         "X cannot be found: a lookup of the name finds the same name in "
                         "slot 9 first"},
                        {9, "X stands in slot 6 too"}}},
        UsersCheckCase{"a_pointer_above_the_highest_number",
                       ten_slots({{9, user_record("X", 5, "01-02-92", 4)}, {7, kAB}}),
                       3,
                       10,
                       2,
                       {{9, "X has read up to msg 4, above highest_msg_number 3"}}},
        UsersCheckCase{"a_pointer_at_the_highest_number",
                       ten_slots({{9, user_record("X", 5, "01-02-92", 3)}, {7, kAB}}),
                       3,
                       10,
                       2,
                       {}},
        UsersCheckCase{"pointers_not_compared_without_a_highest_number",
                       ten_slots({{9, user_record("X", 5, "01-02-92", 99)}, {7, kAB}}),
                       std::nullopt,
                       10,
                       2,
                       {}},
        UsersCheckCase{"a_last_on_date_that_does_not_read",
                       ten_slots({{9, user_record("X", 5, "13-02-92")}, {7, kAB}}),
                       3,
                       10,
                       2,
                       {{9, "X's last-on date \"13-02-92\" does not read as a date"}}},
        UsersCheckCase{"a_partial_record",
                       with_tail(ten_slots({{9, kX}, {7, kAB}}), 20),
                       3,
                       10,
                       2,
                       {{11, "a partial record of 20 bytes at the end of the file"}}},
        UsersCheckCase{"placed_by_the_rule_is_clean",
                       placed_users_file({kX, kAB, user_record("XY", 5, "01-02-92"),
                                          user_record("Q", 7, "01-02-92")},
                                         10),
                       3,
                       10,
                       4,
                       {}}),
    RowName());

// The largest file a user pass takes is checked in full; one record more
// gives only the finding that a user pass refuses it.
TEST(UsersFileCheckSize, ThirtyTwoThousandSevenHundredSixtySixSlotsCheckedOneMoreRefused) {
  for (int32_t slots : {32766, 32767}) {
    SCOPED_TRACE(slots);
    std::vector<uint8_t> bytes(size_t(slots) * kUserRecordSize, ' ');
    // A user on the very last slot, away from its home: behind free slots.
    const UserRecord late = user_record("X", 5, "01-02-92");
    // The record fills the last bytes, so its slot number equals the slot count.
    std::copy(late.begin(), late.end(), bytes.end() - kUserRecordSize);
    TestHost host;
    host.mem.add_file(kUsers, bytes);
    std::unique_ptr<File> file = opened(host.platform.fs, kUsers, OpenMode::kRead);
    const pelkaro::UsersFileCheck r = check_users_file(*file, host.alloc, 3);
    ASSERT_TRUE(r.status.ok()) << r.status.text();
    ASSERT_EQ(r.findings.size(), 1u);
    // The number is the same in both rounds for different reasons: the user's slot at 32766, the
    // record count at 32767.
    EXPECT_EQ(r.findings[0].at, slots);
    if (slots == 32767) {
      EXPECT_TRUE(r.too_large);
      EXPECT_EQ(r.findings[0].text,
                "the file holds 32767 records, 32767 or more; a user pass refuses it");
    } else {
      EXPECT_FALSE(r.too_large);
      EXPECT_EQ(r.users, 1);
      // Only part of the sentence is compared, as the free slot it names depends on where X has
      // its home in a file of this size.
      EXPECT_NE(r.findings[0].text.find("X cannot be found"), std::string::npos)
          << r.findings[0].text;
    }
  }
}

TEST(UsersFileCheckSize, WithoutMemoryForTheFileTheCheckSaysSo) {
  TestHost host;
  host.mem.add_file(kUsers, ten_slots({{9, kX}}));
  std::unique_ptr<File> file = opened(host.platform.fs, kUsers, OpenMode::kRead);
  // Only the check gets this allocator; the file is already open, and its one user stands at home,
  // so memory is all that can go wrong.
  LimitedAllocator none(0);
  EXPECT_EQ(check_users_file(*file, none, 3).status.kind(), pelkaro::Status::Kind::kNoMemory);
}

}  // namespace
}  // namespace pelkaro
