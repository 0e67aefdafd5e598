// Whole runs across phases: what one phase leaves, the next one reads.
#include <gtest/gtest.h>

#include <cstring>

#include "sample_conference.h"
#include "support/phase_fixture.h"

namespace pelkaro {
namespace {

// Counts a sample file's active messages without using its HEADER, then expects repair,
// renumbering and a later load to agree on that count. The walk starts at record 2, so garbage in
// record 1 cannot affect it. The three runs share one fixture and must keep their order, since
// each starts from the file the last one left.
int active_in(const std::vector<uint8_t>& file) {
  int active = 0;
  const int32_t last = static_cast<int32_t>(whole_records(static_cast<int64_t>(file.size())));
  Record rec;
  for (int32_t r = 2; r <= last;) {
    std::memcpy(rec.data(), file.data() + record_offset(r), kRecordSize);
    auto blocks = chain_block_count(rec, r, last);
    if (!blocks) {
      // No chain starts here, so try the very next record.
      ++r;
      continue;
    }
    active += is_active(rec);
    // Steps over the whole chain: 3 blocks at record 5 lead to record 8, so text is not taken for
    // a header.
    r += *blocks;
  }
  return active;
}

TEST(WholeRun, AGarbageHeaderIsRepairedRenumberedAndThenLoadsCleanly) {
  SampleMessageFile spec;
  spec.seed = 5;
  spec.messages = 150;
  spec.now_seconds = FixedClock(1992, 1, 5).now();
  auto file = make_sample_message_file(spec);
  const int active = active_in(file);
  for (int i = 0; i < 128; ++i) file[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);

  PhaseFixture f(file);
  EXPECT_EQ(f.run({"-km", "-100"}), 1);  // the header cannot be loaded as it is
  EXPECT_EQ(f.msg_file(), file);

  // One answer for each of the two repair prompts.
  f.host.console = ScriptedConsole("3\n10\n");
  EXPECT_EQ(f.run({"-fix", "-q", "-pip", "-mm", "20"}), 0);
  const std::string repaired = f.console();
  EXPECT_NE(repaired.find("\r  Renumber "), std::string::npos) << "full progress output";
  char summary[64];
  std::snprintf(summary, sizeof summary, "Msgs: 00000 deleted, %05d active.", active);
  EXPECT_NE(repaired.find(summary), std::string::npos) << repaired;

  EXPECT_EQ(f.run({"-km", "32000"}), 0);
  std::snprintf(summary, sizeof summary, "\r  Found %05d active msgs.\n", active);
  EXPECT_NE(f.console().find(summary), std::string::npos) << f.console();
  EXPECT_EQ(f.console().find("Fixed"), std::string::npos);
  // Blank-padded, then cut to the field's eight characters: 97 becomes "97" and six blanks.
  EXPECT_EQ(field_text(f.msg_file(), 1, 0, 8), (std::to_string(active) + "        ").substr(0, 8));
}

}  // namespace
}  // namespace pelkaro
