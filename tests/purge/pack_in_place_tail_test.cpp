// -pip on files whose last records hold the text of messages that go: the
// pack moves the kept messages forward and blanks every record behind them
// up to the file's last one, so no removed message's text stays in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/phase_fixture.h"

namespace pelkaro {
namespace {

constexpr const char* kToday = "01-05-92";
constexpr const char* kOld = "10-01-91";

std::string text_of(int n) {
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "GONE " + std::to_string(n) + "." + std::to_string(i) + "\xE3";
  return text;
}

struct Msg {
  int blocks;
  enum { kKept, kOldOne, kKilled } kind;
};

struct TailCase {
  const char* name;
  std::vector<Msg> msgs;  // in file order; the last ends on the file's last record
};

class PackInPlaceTail : public testing::TestWithParam<TailCase> {};

TEST_P(PackInPlaceTail, EveryRecordBehindTheKeptMessagesIsBlank) {
  MsgFileBuilder b(3);
  MsgFileBuilder want(3);
  int number = 0, renumbered = 0, highest = 0;
  for (const Msg& m : GetParam().msgs) {
    ++number;
    const bool kept = m.kind == Msg::kKept;
    const std::string text = kept ? "kept " + std::to_string(number) : text_of(number);
    b.add_message(number, m.kind == Msg::kOldOne ? kOld : kToday, m.blocks, m.kind != Msg::kKilled,
                  text);
    if (m.kind != Msg::kKilled) highest = kept ? renumbered + 1 : number;
    if (!kept) continue;
    const int at = want.add_message(++renumbered, kToday, m.blocks, true, text);
    want.patch_record(at, kSubjectAt, builder_subject(number));
  }
  // highest_msg_number: the number after the run of the last active message
  // (its old number when it goes).
  want.set_header_field(0, 8, std::to_string(highest));
  PhaseFixture f(b);
  ASSERT_EQ(f.run({"-km", "60", "-r", "-pip", "-q"}), 0) << f.console();

  // The kept messages renumbered at the front, the HEADER's last_record as
  // the file's, then blanks to the end: the file keeps its length.
  std::vector<uint8_t> expected = want.bytes();
  expected.resize(f.original.size(), ' ');
  const std::string last = std::to_string(f.original.size() / 128);
  std::copy(last.begin(), last.end(), expected.begin() + 81);
  std::fill(expected.begin() + 81 + long(last.size()), expected.begin() + 88, ' ');
  EXPECT_EQ(first_difference(f.msg_file(), expected), "");
  const std::vector<uint8_t> file = f.msg_file();
  const std::string gone = "GONE ";
  EXPECT_EQ(std::search(file.begin(), file.end(), gone.begin(), gone.end()), file.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackInPlaceTail,
    testing::Values(
        TailCase{"old_message_on_the_last_record",
                 {{1, Msg::kKept}, {2, Msg::kKept}, {1, Msg::kOldOne}}},
        TailCase{"old_message_over_the_last_four_records",
                 {{2, Msg::kKept}, {1, Msg::kOldOne}, {1, Msg::kKept}, {4, Msg::kOldOne}}},
        TailCase{"killed_message_on_the_last_record", {{3, Msg::kKept}, {1, Msg::kKilled}}},
        TailCase{"kept_message_on_the_last_record_moves_forward",
                 {{1, Msg::kKept}, {3, Msg::kOldOne}, {2, Msg::kKept}}},
        TailCase{"one_block_moves_over_a_longer_one", {{4, Msg::kOldOne}, {1, Msg::kKept}}}),
    RowName());

}  // namespace
}  // namespace pelkaro
