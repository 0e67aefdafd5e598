// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "purge/archive.h"
#include "support/phase_fixture.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

// A routing line that is exactly the tag and ends the text goes like a
// longer one; seven bytes of it are no tag.
TEST(ArchivedTextPins, ARoutingTagThatEndsTheTextGoes) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"Hi\nSEEN-BY:", "Hi\n"},
      {"Hi\nSEEN-BY", "Hi\nSEEN-BY"},
      {"Hi\n\x01", "Hi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    const size_t length = archived_text(reinterpret_cast<uint8_t*>(&text[0]), text.size());
    EXPECT_EQ(text.substr(0, length), c.shown);
  }
}

std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// An archive that stood empty before the run is cut back to empty, not
// deleted: only a run that created the archive deletes it.
TEST(CutBackArchivePins, AnArchiveThatWasEmptyIsCutBackToEmptyAndStays) {
  TestHost h;
  h.report.refresh_time();
  MsgIndex index;
  ASSERT_TRUE(index.allocate(h.alloc));
  MsgFileBuilder b;
  const int at = b.add_message(1, "01-02-91", 2, true, "Bye");
  ASSERT_TRUE(
      index.append(h.alloc, MsgIndexEntry{1, 1, 2, 0, record_offset(at), MsgFate::kTooOld}));
  h.mem.add_file("TENNISM.DEF", b.bytes());
  h.mem.add_file("TENNISM.004", {});
  auto msgs = opened(h.platform.fs, "TENNISM.DEF", OpenMode::kRead);
  const ArchiveResult done =
      archive_removed_messages("TENNISM.DEF", index, *msgs, h.platform, h.report);
  ASSERT_TRUE(done.complete && done.appended);
  ASSERT_EQ(done.appended->length_before, 0);
  ASSERT_FALSE(h.mem.contents("TENNISM.004").empty());

  EXPECT_FALSE(cut_back_archive(*done.appended, h.platform.fs).failed());

  ASSERT_TRUE(h.mem.has_file("TENNISM.004"));
  EXPECT_TRUE(h.mem.contents("TENNISM.004").empty());
}

// Packed in place, every record from the new next_free_record to the file's
// last one is blanked: the removed message at the very end of the file
// leaves no text behind.
TEST(PackInPlacePins, TheLastRecordsOfTheFileAreBlankedToo) {
  MsgFileBuilder b(3);
  b.add_message(1, "01-05-92");                                          // 5: stays
  b.add_message(2, "10-01-91", 2, true, std::string(200, 'x') + "END");  // 6-7: too old
  PhaseFixture f(b);
  ASSERT_EQ(f.run({"-km", "60", "-pip"}), 0);
  const std::vector<uint8_t> file = f.msg_file();
  ASSERT_EQ(file.size(), f.original.size());
  // Record 5 is message 1 as it was; records 6 and 7 hold nothing but blanks.
  EXPECT_TRUE(
      std::equal(file.begin() + 4 * 128, file.begin() + 5 * 128, f.original.begin() + 4 * 128));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 5 * 128, file.end()),
            std::vector<uint8_t>(2 * 128, ' '));
  EXPECT_EQ(bytes_of(std::string(file.begin() + 74, file.begin() + 81)), bytes_of("6      "));
}

}  // namespace
}  // namespace pelkaro
