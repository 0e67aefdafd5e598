#include "storage/placement_intent.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/mem_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

const std::vector<OwnPlacement> kOwn = {{"/bbs/M.$$M", "/bbs/M.DEF"}, {"/bbs/U.$$U", "/bbs/U.DEF"}};

// Old data files, their successors beside them, and the record of the two
// placements, as a run leaves them just before its first rename.
struct Left : MemFileSystem {
  Left() {
    add_file("/bbs/M.DEF", bytes("old messages"));
    add_file("/bbs/U.DEF", bytes("old users"));
    add_file("/bbs/M.$$M", bytes("renumbered messages"));
    add_file("/bbs/U.$$U", bytes("remapped users"));
    std::vector<PlannedPlacement> both(2);
    for (size_t i = 0; i < 2; ++i) {
      PlannedPlacement& p = both[i];
      p.incoming = kOwn[i].incoming;
      p.target = kOwn[i].target;
      EXPECT_TRUE(hash_file(*this, p.incoming, &p.size, &p.hash).ok());
      p.incoming_as = *identity(p.incoming);
      p.target_as = *identity(p.target);
    }
    const Status written =
        write_placement_intent(*this, "/bbs/M.$$I", "/bbs/M.$$J", "/bbs/M.DEF", both);
    EXPECT_TRUE(written.ok()) << written.text();
  }
  std::string text(const std::string& path) const {
    auto data = contents(path);
    return {data.begin(), data.end()};
  }
  // Every name with its bytes: what "nothing changed" is checked against.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> all;
    for (const std::string& path : all_files()) all[path] = text(path);
    return all;
  }
  // The board writes to a data file, as it does between cron runs.
  void board_writes(const std::string& path) {
    auto file = opened(*this, path, OpenMode::kReadWrite);
    file->seek(file->size());
    file->write("+", 1);
    file->close();
  }
  void rename_first() { ASSERT_TRUE(rename("/bbs/M.$$M", "/bbs/M.DEF").ok()); }
  void rename_both() {
    rename_first();
    ASSERT_TRUE(rename("/bbs/U.$$U", "/bbs/U.DEF").ok());
  }
};

TEST(PlacementIntent, TheRecordIsWrittenWholeUnderItsOwnNameWithTheDataFilesOwner) {
  Left fs;
  EXPECT_FALSE(fs.has_file("/bbs/M.$$J"));
  EXPECT_EQ(fs.text("/bbs/M.$$I").rfind("PELKARO placements 3\n2\n/bbs/M.$$M\n/bbs/M.DEF\n", 0), 0u)
      << fs.text("/bbs/M.$$I");
  fs.crash();  // durable before the first rename
  EXPECT_TRUE(fs.has_file("/bbs/M.$$I"));

  MemFileSystem other;
  other.add_file("/bbs/M.DEF", bytes("old messages"));
  EXPECT_TRUE(other.set_owner("/bbs/M.DEF", 501, 20).ok());
  PlannedPlacement one;
  one.incoming = "/bbs/M.$$M";
  one.target = "/bbs/M.DEF";
  ASSERT_TRUE(write_placement_intent(other, "/bbs/M.$$I", "/bbs/M.$$J", "/bbs/M.DEF", {one}).ok());
  uint32_t user = 0, group = 0;
  ASSERT_TRUE(other.get_owner("/bbs/M.$$I", &user, &group));
  EXPECT_EQ(user, 501u);
  EXPECT_EQ(group, 20u);
}

// The record with one text in it replaced by another.
void record_with(Left& fs, const std::string& from, const std::string& to) {
  std::string text = fs.text("/bbs/M.$$I");
  text.replace(text.find(from), from.size(), to);
  fs.add_file("/bbs/M.$$I", bytes(text));
}

TEST(PlacementIntent, WhatARunLeftBetweenItsRenamesIsFinished) {
  struct Case {
    const char* name;
    void (*since)(Left&);  // what the run got done before it died, and the board after
    const char* messages;  // the message file afterwards
  };
  const Case cases[] = {
      {"died_before_the_first_rename", [](Left&) {}, "renumbered messages"},
      {"died_between_the_renames", [](Left& fs) { fs.rename_first(); }, "renumbered messages"},
      // A message posted to the renumbered file: the users file, still old,
      // follows it; the message stays.
      {"between_then_a_message_posted",
       [](Left& fs) {
         fs.rename_first();
         fs.board_writes("/bbs/M.DEF");
       },
       "renumbered messages+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left fs;
    c.since(fs);
    const IntentRecovery r = recover_placement_intent(fs, "/bbs/M.$$I", kOwn);
    EXPECT_EQ(r.outcome, IntentRecovery::Outcome::kCompleted) << r.status.text();
    EXPECT_EQ(fs.text("/bbs/M.DEF"), c.messages);
    EXPECT_EQ(fs.text("/bbs/U.DEF"), "remapped users");
    EXPECT_EQ(fs.all_files(), (std::vector<std::string>{"/bbs/M.DEF", "/bbs/U.DEF"}));
    EXPECT_EQ(r.finding.placed, (std::vector<bool>{true, true}));
    fs.crash();  // finished durably
    EXPECT_EQ(fs.text("/bbs/U.DEF"), "remapped users");
  }
}

// A run that placed both files deletes its record without waiting for the
// deletion: a power loss may bring the record back. Its work is done, so the
// next run removes it and says nothing, also a run that does not name both
// files; the board's writes since stay.
TEST(PlacementIntent, ARecordWhoseWorkIsDoneIsRemovedAndNothingElseMoves) {
  struct Case {
    const char* name;
    void (*since)(Left&);
    std::vector<OwnPlacement> own;
    const char* messages;
  };
  const Case cases[] = {
      {"both_renamed", [](Left& fs) { fs.rename_both(); }, kOwn, "renumbered messages"},
      {"then_a_message_posted",
       [](Left& fs) {
         fs.rename_both();
         fs.board_writes("/bbs/M.DEF");
       },
       kOwn, "renumbered messages+"},
      {"a_run_without_the_users_file",
       [](Left& fs) { fs.rename_both(); },
       {kOwn[0]},
       "renumbered messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left fs;
    c.since(fs);
    const IntentRecovery r = recover_placement_intent(fs, "/bbs/M.$$I", c.own);
    EXPECT_EQ(r.outcome, IntentRecovery::Outcome::kNone) << r.status.text();
    EXPECT_EQ(r.finding.verdict, IntentFinding::Verdict::kDone);
    EXPECT_EQ(fs.text("/bbs/M.DEF"), c.messages);
    EXPECT_EQ(fs.text("/bbs/U.DEF"), "remapped users");
    EXPECT_EQ(fs.all_files(), (std::vector<std::string>{"/bbs/M.DEF", "/bbs/U.DEF"}));
  }
  // Only one of them placed is not done: a run without the users file
  // still refuses it.
  Left fs;
  fs.rename_first();
  EXPECT_EQ(recover_placement_intent(fs, "/bbs/M.$$I", {kOwn[0]}).finding.verdict,
            IntentFinding::Verdict::kNotOurs);
  EXPECT_TRUE(fs.has_file("/bbs/M.$$I"));
}

TEST(PlacementIntent, AFinishedPlacementKeepsTheDataFilesOwnerAndPermissions) {
  Left fs;
  ASSERT_TRUE(fs.set_permissions("/bbs/M.DEF", 0604).ok());
  ASSERT_TRUE(fs.set_owner("/bbs/U.DEF", 501, 20).ok());
  ASSERT_EQ(recover_placement_intent(fs, "/bbs/M.$$I", kOwn).outcome,
            IntentRecovery::Outcome::kCompleted);
  uint32_t mode = 0, user = 0, group = 0;
  ASSERT_TRUE(fs.get_permissions("/bbs/M.DEF", &mode));
  EXPECT_EQ(mode, 0604u);
  ASSERT_TRUE(fs.get_owner("/bbs/U.DEF", &user, &group));
  EXPECT_EQ(user, 501u);
  EXPECT_EQ(group, 20u);
  EXPECT_EQ(fs.text("/bbs/U.DEF"), "remapped users");
}

// The board wrote to a data file that is still to be replaced: its work
// would be lost. Nothing moves; the finding names the file.
TEST(PlacementIntent, ADataFileStillToBeReplacedThatChangedStopsEverything) {
  struct Case {
    const char* name;
    void (*since)(Left&);
    const char* changed;
    std::vector<bool> placed;
  };
  const Case cases[] = {
      {"message_posted_before_the_first_rename",
       [](Left& fs) { fs.board_writes("/bbs/M.DEF"); },
       "/bbs/M.DEF",
       {false, false}},
      {"user_registered_before_the_first_rename",
       [](Left& fs) { fs.board_writes("/bbs/U.DEF"); },
       "/bbs/U.DEF",
       {false, false}},
      {"user_registered_between_the_renames",
       [](Left& fs) {
         fs.rename_first();
         fs.board_writes("/bbs/U.DEF");
       },
       "/bbs/U.DEF",
       {true, false}},
      {"users_file_replaced_by_another_of_the_same_bytes",
       [](Left& fs) { fs.add_file("/bbs/U.DEF", bytes("old users")); },
       "/bbs/U.DEF",
       {false, false}},
      {"message_file_gone",
       [](Left& fs) { ASSERT_TRUE(fs.remove("/bbs/M.DEF").ok()); },
       "/bbs/M.DEF",
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left fs;
    c.since(fs);
    const auto before = fs.tree();
    const IntentRecovery r = recover_placement_intent(fs, "/bbs/M.$$I", kOwn);
    EXPECT_EQ(r.outcome, IntentRecovery::Outcome::kRefused);
    EXPECT_EQ(r.finding.verdict, IntentFinding::Verdict::kChanged);
    EXPECT_EQ(r.finding.changed, std::vector<std::string>{c.changed});
    EXPECT_EQ(r.finding.placed, c.placed);
    EXPECT_EQ(fs.tree(), before);
  }
}

TEST(PlacementIntent, AStagedFileThatIsNotWholeDropsTheRestAndSaysWhatIsNew) {
  struct Case {
    const char* name;
    void (*damage)(Left&);
    std::vector<std::string> files;  // afterwards
    bool mixed;
  };
  const Case cases[] = {
      {"successor_changed",
       [](Left& fs) { fs.board_writes("/bbs/U.$$U"); },
       {"/bbs/M.DEF", "/bbs/U.DEF"},
       false},
      {"successor_damaged_in_place",
       [](Left& fs) {
         auto file = opened(fs, "/bbs/U.$$U", OpenMode::kReadWrite);
         file->write("R", 1);
         file->close();
       },
       {"/bbs/M.DEF", "/bbs/U.DEF"},
       false},
      {"successor_missing",
       [](Left& fs) { ASSERT_TRUE(fs.remove("/bbs/M.$$M").ok()); },
       {"/bbs/M.DEF", "/bbs/U.DEF"},
       false},
      {"successor_of_the_same_bytes_but_another_file",
       [](Left& fs) { fs.add_file("/bbs/U.$$U", bytes("remapped users")); },
       {"/bbs/M.DEF", "/bbs/U.DEF"},
       false},
      {"users_successor_missing_after_the_first_rename",
       [](Left& fs) {
         fs.rename_first();
         ASSERT_TRUE(fs.remove("/bbs/U.$$U").ok());
       },
       {"/bbs/M.DEF", "/bbs/U.DEF"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left fs;
    c.damage(fs);
    const std::string msgs = fs.text("/bbs/M.DEF");
    const IntentRecovery r = recover_placement_intent(fs, "/bbs/M.$$I", kOwn);
    EXPECT_EQ(r.outcome, IntentRecovery::Outcome::kDropped);
    EXPECT_EQ(r.mixed(), c.mixed);
    EXPECT_EQ(fs.text("/bbs/M.DEF"), msgs);
    EXPECT_EQ(fs.text("/bbs/U.DEF"), "old users");
    EXPECT_EQ(fs.all_files(), c.files);
  }
}

// A record is a file in a directory others may write: unless it is short,
// whole, of this format, owned as it should be and naming exactly the
// run's own files, nothing it says is acted on.
TEST(PlacementIntent, ARecordThatIsNotToBeTrustedIsRefusedAndNothingMoves) {
  using Verdict = IntentFinding::Verdict;
  struct Case {
    const char* name;
    void (*plant)(Left&);
    Verdict verdict;
    const char* why;  // kRefused: the start of the reason
  };
  const Case cases[] = {
      {"cut_short",
       [](Left& fs) {
         const std::string text = fs.text("/bbs/M.$$I");
         fs.add_file("/bbs/M.$$I", bytes(text.substr(0, text.size() - 4)));
       },
       Verdict::kRefused, "it is damaged or cut short"},
      {"a_line_more",
       [](Left& fs) { fs.add_file("/bbs/M.$$I", bytes(fs.text("/bbs/M.$$I") + "x\n")); },
       Verdict::kRefused, "it is damaged or cut short"},
      {"a_number_with_junk",
       [](Left& fs) { record_with(fs, "\n/bbs/M.DEF\n", "\n/bbs/M.DEF\n1x "); }, Verdict::kRefused,
       "it is damaged or cut short"},
      {"old_format", [](Left& fs) { record_with(fs, "placements 3", "placements 1"); },
       Verdict::kRefused, "it was written by an earlier version"},
      {"longer_than_a_record",
       [](Left& fs) {
         fs.add_file("/bbs/M.$$I", bytes(fs.text("/bbs/M.$$I") + std::string(5000, '\n')));
       },
       Verdict::kRefused, "it is 5"},
      {"a_link",
       [](Left& fs) {
         fs.add_file("/elsewhere/R", bytes(fs.text("/bbs/M.$$I")));
         EXPECT_TRUE(fs.remove("/bbs/M.$$I").ok());
         fs.add_symlink("/bbs/M.$$I", "/elsewhere/R");
       },
       Verdict::kRefused, "it is a symbolic link"},
      {"a_directory",
       [](Left& fs) {
         EXPECT_TRUE(fs.remove("/bbs/M.$$I").ok());
         fs.add_directory("/bbs/M.$$I");
       },
       Verdict::kRefused, "it cannot be read as a regular file"},
      {"another_owner", [](Left& fs) { EXPECT_TRUE(fs.set_owner("/bbs/M.$$I", 666, 666).ok()); },
       Verdict::kRefused, "it belongs to user 666"},
      {"a_target_elsewhere", [](Left& fs) { record_with(fs, "\n/bbs/U.DEF\n", "\n/etc/shadow\n"); },
       Verdict::kNotOurs, ""},
      {"a_staged_name_elsewhere", [](Left& fs) { record_with(fs, "/bbs/U.$$U", "/tmp/anything"); },
       Verdict::kNotOurs, ""},
      {"the_staged_names_swapped",
       [](Left& fs) {
         record_with(fs, "/bbs/U.$$U", "/bbs/X");
         record_with(fs, "/bbs/M.$$M", "/bbs/U.$$U");
         record_with(fs, "/bbs/X", "/bbs/M.$$M");
       },
       Verdict::kNotOurs, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Left fs;
    c.plant(fs);
    const auto before = fs.tree();
    const IntentRecovery r = recover_placement_intent(fs, "/bbs/M.$$I", kOwn);
    EXPECT_EQ(r.outcome, IntentRecovery::Outcome::kRefused);
    EXPECT_EQ(r.finding.verdict, c.verdict);
    EXPECT_EQ(r.finding.why.rfind(c.why, 0), 0u) << r.finding.why;
    EXPECT_EQ(fs.tree(), before);
  }
}

TEST(PlacementIntent, ARecordNamingOtherFilesSaysWhichAndARootOwnedOneIsTrusted) {
  Left fs;
  // Only the message file is this run's: a run without the users file.
  const IntentRecovery alone = recover_placement_intent(fs, "/bbs/M.$$I", {kOwn[0]});
  EXPECT_EQ(alone.finding.verdict, IntentFinding::Verdict::kNotOurs);
  EXPECT_EQ(alone.finding.targets, (std::vector<std::string>{"/bbs/M.DEF", "/bbs/U.DEF"}));
  EXPECT_TRUE(fs.has_file("/bbs/M.$$I"));

  EXPECT_TRUE(fs.set_owner("/bbs/M.$$I", 0, 0).ok());
  EXPECT_EQ(recover_placement_intent(fs, "/bbs/M.$$I", kOwn).outcome,
            IntentRecovery::Outcome::kCompleted);
}

// A record of the format before this one hashed each staged file front to
// back; one of the current format takes the first record last. Each is
// checked by its own rule: on files longer than a record the two differ.
TEST(PlacementIntent, EachFormatIsCheckedByItsOwnHash) {
  auto front_to_back = [](const std::vector<uint8_t>& file) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : file) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  for (const char* format : {"placements 2", "placements 3"}) {
    SCOPED_TRACE(format);
    MemFileSystem fs;
    fs.add_file("/bbs/M.DEF", bytes("old messages"));
    fs.add_file("/bbs/M.$$M", bytes(std::string(300, 'm') + "end of the new messages"));
    PlannedPlacement p;
    p.incoming = kOwn[0].incoming;
    p.target = kOwn[0].target;
    p.size = 323;
    p.hash = front_to_back(fs.contents(p.incoming));
    p.incoming_as = *fs.identity(p.incoming);
    p.target_as = *fs.identity(p.target);
    ASSERT_TRUE(write_placement_intent(fs, "/bbs/M.$$I", "/bbs/M.$$J", "/bbs/M.DEF", {p}).ok());
    auto record = fs.contents("/bbs/M.$$I");
    std::string text(record.begin(), record.end());
    text.replace(0, std::string("PELKARO placements 3").size(), std::string("PELKARO ") + format);
    fs.add_file("/bbs/M.$$I", bytes(text));
    const bool old_format = std::string(format) == "placements 2";
    EXPECT_EQ(recover_placement_intent(fs, "/bbs/M.$$I", {kOwn[0]}).outcome,
              old_format ? IntentRecovery::Outcome::kCompleted : IntentRecovery::Outcome::kDropped);
    EXPECT_EQ(
        fs.contents("/bbs/M.DEF"),
        bytes(old_format ? std::string(300, 'm') + "end of the new messages" : "old messages"));
  }
}

TEST(PlacementIntent, WithoutARecordThereIsNothingToDo) {
  MemFileSystem fs;
  fs.add_file("/bbs/M.DEF", bytes("messages"));
  EXPECT_EQ(recover_placement_intent(fs, "/bbs/M.$$I", kOwn).outcome,
            IntentRecovery::Outcome::kNone);
  EXPECT_EQ(fs.all_files(), std::vector<std::string>{"/bbs/M.DEF"});
}

}  // namespace
}  // namespace pelkaro
