// -check on a message whose block count is too large: the walk takes the
// message headers behind it for its text (and goes on where the count
// points), and the check names the first header that stands among its
// blocks, so that the sysop learns which count to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgfile/records.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"

namespace pelkaro {
namespace {

constexpr const char* kMsg = "/bbs/TENNISM.DEF";

// Messages 1 to 4 at records 5, 6 (two blocks), 8 and 9 (two blocks);
// the file ends at record 10.
MsgFileBuilder four_messages() {
  MsgFileBuilder b(3);
  b.add_message(1, "01-02-92");
  b.add_message(2, "01-03-92", 2, true, "two blocks");
  b.add_message(3, "01-04-92", 1, false);  // killed
  b.add_message(4, "01-04-92", 2, true, "two more");
  return b;
}

std::vector<uint8_t> count_at(int record, const std::string& count) {
  return four_messages().patch_record(record, kBlockCountAt, count).bytes();
}

struct InsideCase {
  const char* name;
  std::vector<uint8_t> file;
  int code;
  std::vector<std::string> lines;   // each stands on the console as a whole line
  std::vector<std::string> absent;  // none of these stands anywhere
};

std::vector<InsideCase> inside_cases() {
  const std::string inside = "! /BBS/TENNISM.DEF record ";
  // A text block that has a header block's dashes and colon, but no count.
  std::string lookalike(kRecordSize, ' ');
  lookalike[kMsgTimeAt + 2] = ':';
  lookalike[kMsgDateAt + 2] = '-';
  lookalike[kMsgDateAt + 5] = '-';
  MsgFileBuilder with_lookalike(3);
  with_lookalike.add_message(1, "01-02-92", 2, true, lookalike);
  with_lookalike.add_message(2, "01-03-92");
  return {
      {"one damaged digit swallows the next message",
       count_at(5, "2"),
       4,
       {inside + "6: a msg header (msg 00002) inside msg 00001's blocks; a block count may be "
                 "damaged.",
        inside + "7: no msg header where the chain goes on; a run takes the chain up again at "
                 "record 8 (msg 00003)."},
       {}},
      // Only the first header inside is named: the rest follow from it.
      {"a count that swallows two messages names the first",
       count_at(5, "4"),
       4,
       {inside + "6: a msg header (msg 00002) inside msg 00001's blocks; a block count may be "
                 "damaged."},
       {"record 8: a msg header"}},
      {"a killed message's header inside a longer message",
       count_at(6, "3"),
       4,
       {inside + "8: a msg header (msg 00003) inside msg 00002's blocks; a block count may be "
                 "damaged."},
       {"record 6: a msg header", "record 9: a msg header"}},
      {"a header without a number inside",
       four_messages()
           .patch_record(5, kBlockCountAt, "2")
           .patch_record(6, kMsgNumberAt, "    ")
           .bytes(),
       4,
       {inside + "6: a msg header (a msg without a number) inside msg 00001's blocks; a block "
                 "count may be damaged."},
       {}},
      {"a killed message swallows the last one",
       count_at(8, "3"),
       4,
       {inside + "9: a msg header (msg 00004) inside msg 00003's blocks; a block count may be "
                 "damaged."},
       {}},
      // Text that only looks like a header (no block count) is text.
      {"a text block with a header's marks", with_lookalike.bytes(), 0, {}, {"inside msg"}},
      {"whole counts", four_messages().bytes(), 0, {"  Check: no problems found."}, {"inside msg"}},
  };
}

TEST(CheckNamesAHeaderInsideAMessage, WithItsRecordTheMessageAroundItAndExitCodeFour) {
  for (const InsideCase& c : inside_cases()) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.mem.add_file(kMsg, c.file);
    EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg}), c.code);
    const std::string out = host.output_after_banner();
    for (const std::string& line : c.lines) {
      EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    }
    EXPECT_EQ(host.mem.contents(kMsg), c.file);
  }
}

// The table of message numbers is memory like the window of records: a
// check without it says so instead of ending the program.
TEST(CheckNamesAHeaderInsideAMessage, WithoutMemoryForItsTablesTheCheckSaysSo) {
  TestHost host;
  host.mem.add_file(kMsg, count_at(5, "2"));
  host.alloc.set_limit(512 * kRecordSize);  // the window of records, not the table too
  EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg}), 2);
  EXPECT_NE(host.output_after_banner().find("! Error allocating memory for messages buffer.\n"),
            std::string::npos)
      << host.output_after_banner();
}

}  // namespace
}  // namespace pelkaro
