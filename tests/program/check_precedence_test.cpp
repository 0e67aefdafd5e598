// -check when more than one kind of trouble holds at once: which exit code
// the run ends with. An inconsistent HEADER (1), a file that cannot be read
// (3) and damage found (4) each have a row alone in health_check_test.cpp;
// here they come together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgfile/records.h"
#include "support/case_names.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"

namespace pelkaro {
namespace {

constexpr const char* kMsg = "/bbs/TENNISM.DEF";
constexpr const char* kUsers = "/bbs/TENNISU.DEF";

// Messages 1 and 2; the HEADER counts the two users of `users()`.
MsgFileBuilder two_messages() {
  MsgFileBuilder b(3);
  b.add_message(1, "01-02-92");
  b.add_message(2, "01-03-92");
  b.set_header_field(kUserCountField.offset, kUserCountField.length, "2");
  return b;
}

std::vector<uint8_t> inconsistent() {
  return two_messages()
      .set_header_field(kFirstMsgRecordField.offset, kFirstMsgRecordField.length, "9")
      .bytes();
}

// "X" and "AB" in ten slots, X with a pointer past the highest number.
std::vector<uint8_t> users(int16_t x_read) {
  return placed_users_file(
      {user_record("X", 5, "01-02-92", x_read), user_record("AB", 5, "01-03-92", 1)}, 10);
}

struct PrecedenceCase {
  const char* name;
  std::vector<uint8_t> msg;
  bool users_file;  // the users file exists
  int16_t x_read;   // X's last-read pointer: above 2 is damage
  int code;
};

class CheckPrecedence : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(CheckPrecedence, TheExitCodeWhenTroublesMeet) {
  const PrecedenceCase& c = GetParam();
  TestHost host;
  host.mem.add_file(kMsg, c.msg);
  if (c.users_file) host.mem.add_file(kUsers, users(c.x_read));
  EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg, "-u", kUsers}), c.code)
      << host.output_after_banner();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPrecedence,
    testing::Values(
        PrecedenceCase{"clean", two_messages().bytes(), true, 2, 0},
        PrecedenceCase{"damage_alone", two_messages().bytes(), true, 9, 4},
        PrecedenceCase{"unreadable_alone", two_messages().bytes(), false, 2, 3},
        PrecedenceCase{"inconsistent_alone", inconsistent(), true, 2, 1},
        PrecedenceCase{"unreadable_wins_over_inconsistent", inconsistent(), false, 2, 3},
        PrecedenceCase{"inconsistent_wins_over_damage", inconsistent(), true, 9, 1},
        PrecedenceCase{"unreadable_wins_over_damage",
                       two_messages().patch_record(6, kMsgNumberAt, "0001").bytes(), false, 2, 3}),
    RowName());

}  // namespace
}  // namespace pelkaro
