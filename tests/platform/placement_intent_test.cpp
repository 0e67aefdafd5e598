/*
 * Checks how recovery finishes or abandons a pair of file replacements that a dead run left
 * behind. Each case builds a fresh in-memory tree with old files, successors and a written record,
 * changes it through a small function, then runs recovery on the record. The outcome, the data
 * files' text and the full file list together show that both successors land or neither does, with
 * no record or successor left over.
 */
#include "platform/placement_intent.h"

#include <gtest/gtest.h>

#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Old data files, their successors beside them, and the record of the two
// placements, as a run leaves them just before its first rename.
struct Left : MemFileSystem {
  Left() {
    add_file("/bbs/M.DEF", bytes("old messages"));
    add_file("/bbs/U.DEF", bytes("old users"));
    add_file("/bbs/M.$$M", bytes("renumbered messages"));
    add_file("/bbs/U.$$U", bytes("remapped users"));
    std::vector<PlannedPlacement> both = {{"/bbs/M.$$M", "/bbs/M.DEF"},
                                          {"/bbs/U.$$U", "/bbs/U.DEF"}};
    // Size and hash must be filled in before the record is written, and through a reference so
    // that they land in `both`. They describe the successors as they stand now, so a later change
    // to one no longer fits the record.
    for (PlannedPlacement& p : both) EXPECT_TRUE(hash_file(*this, p.incoming, &p.size, &p.hash));
    std::string error;
    EXPECT_TRUE(write_placement_intent(*this, "/bbs/M.$$I", both, &error)) << error;
  }
  std::string text(const std::string& path) const {
    auto data = contents(path);
    return {data.begin(), data.end()};
  }
};

TEST(PlacementIntent, WhatARunLeftBetweenItsRenamesIsFinished) {
  struct Case {
    const char* name;
    void (*since)(Left&);  // what the run got done before it died
  };
  // After the first rename M.$$M is gone but M.DEF already holds its bytes, so a missing successor
  // here counts as placed and only U.$$U remains to be moved.
  const Case cases[] = {
      {"died_before_the_first_rename", [](Left&) {}},
      {"died_between_the_renames",
       [](Left& fs) { ASSERT_TRUE(fs.rename("/bbs/M.$$M", "/bbs/M.DEF")); }},
      {"died_after_both_renames",
       [](Left& fs) {
         ASSERT_TRUE(fs.rename("/bbs/M.$$M", "/bbs/M.DEF"));
         ASSERT_TRUE(fs.rename("/bbs/U.$$U", "/bbs/U.DEF"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left fs;
    c.since(fs);
    const IntentRecovery r = recover_placement_intent(fs, "/bbs/M.$$I");
    EXPECT_EQ(r.outcome, IntentRecovery::Outcome::kCompleted) << r.error;
    EXPECT_EQ(fs.text("/bbs/M.DEF"), "renumbered messages");
    EXPECT_EQ(fs.text("/bbs/U.DEF"), "remapped users");
    EXPECT_EQ(fs.all_files(), (std::vector<std::string>{"/bbs/M.DEF", "/bbs/U.DEF"}));
    fs.crash();  // finished durably
    EXPECT_EQ(fs.text("/bbs/U.DEF"), "remapped users");
  }
}

TEST(PlacementIntent, ARecordOrAFileThatIsNotWholeIsDroppedAndNothingLands) {
  struct Case {
    const char* name;
    void (*damage)(Left&);
  };
  // In the last case M.$$M is missing while M.DEF still holds the old text, so unlike after a
  // rename, the placement cannot count as done.
  const Case cases[] = {
      {"record_cut_short",
       [](Left& fs) {
         std::string text = fs.text("/bbs/M.$$I");
         fs.add_file("/bbs/M.$$I", bytes(text.substr(0, text.size() - 4)));
       }},
      {"successor_changed", [](Left& fs) { fs.add_file("/bbs/U.$$U", bytes("remapped usersX")); }},
      {"successor_missing", [](Left& fs) { fs.remove("/bbs/M.$$M"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left fs;
    c.damage(fs);
    EXPECT_EQ(recover_placement_intent(fs, "/bbs/M.$$I").outcome,
              IntentRecovery::Outcome::kDropped);
    EXPECT_EQ(fs.text("/bbs/M.DEF"), "old messages");
    EXPECT_EQ(fs.text("/bbs/U.DEF"), "old users");
    // An intact successor goes too: when only U.$$U was changed, M.$$M is removed rather than
    // placed alone.
    EXPECT_EQ(fs.all_files(), (std::vector<std::string>{"/bbs/M.DEF", "/bbs/U.DEF"}));
  }
}

TEST(PlacementIntent, WithoutARecordThereIsNothingToDo) {
  MemFileSystem fs;
  fs.add_file("/bbs/M.DEF", bytes("messages"));
  // No record is kNone, distinct from the kDropped of a damaged one.
  EXPECT_EQ(recover_placement_intent(fs, "/bbs/M.$$I").outcome, IntentRecovery::Outcome::kNone);
  EXPECT_EQ(fs.all_files(), std::vector<std::string>{"/bbs/M.DEF"});
}

}  // namespace
}  // namespace pelkaro
