// Whole runs across phases: what one phase leaves, the next one reads.
#include <gtest/gtest.h>

#include <cstring>

#include "sample_conference.h"
#include "support/fault_sweep.h"
#include "support/phase_fixture.h"
#include "support/user_file_builder.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

TEST(WholeRun, AGarbageHeaderIsRepairedRenumberedAndThenLoadsCleanly) {
  SampleMessageFile shape;
  shape.seed = 5;
  shape.messages = 150;
  shape.now_seconds = FixedClock(1992, 1, 5).now();
  auto file = make_sample_message_file(shape);
  const int active = sample_active_count(file);
  for (int i = 0; i < 128; ++i) file[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);

  PhaseFixture f(file);
  EXPECT_EQ(f.run({"-km", "1"}), 1);  // the header cannot be loaded as it is
  EXPECT_EQ(f.msg_file(), file);

  f.host.console = ScriptedConsole("3\n10\n");
  f.host.console.set_output_is_terminal(true);
  EXPECT_EQ(f.run({"-fix", "-q", "-pip"}), 0);
  const std::string repaired = f.console();
  EXPECT_NE(repaired.find("\r  Renumber "), std::string::npos) << "full progress output";
  char summary[64];
  std::snprintf(summary, sizeof summary, "Msgs: 00000 deleted, %05d active.", active);
  EXPECT_NE(repaired.find(summary), std::string::npos) << repaired;

  EXPECT_EQ(f.run({"-km", "32000"}), 0);
  std::snprintf(summary, sizeof summary, "  Found %05d active msgs.\n", active);
  EXPECT_NE(f.console().find(summary), std::string::npos) << f.console();
  EXPECT_EQ(f.console().find("Fixed"), std::string::npos);
  EXPECT_EQ(field_text(f.msg_file(), 1, 0, 8), (std::to_string(active) + "        ").substr(0, 8));
}

constexpr const char* kUserPath = "/bbs/TENNISU.DEF";

// Messages 10 to 15; 11 and 13 are old and go with -km 60, so 10, 12, 14, 15
// become 1 to 4.
MsgFileBuilder conference_messages() {
  MsgFileBuilder b(2);
  for (int n = 10; n <= 15; ++n) b.add_message(n, n == 11 || n == 13 ? "10-01-91" : "01-05-92");
  return b;
}

struct ConferenceFixture : PhaseFixture {
  explicit ConferenceFixture(const UserFileBuilder& users)
      : PhaseFixture(conference_messages()), users_before(users.bytes()) {
    host.mem.add_file(kUserPath, users_before);
  }
  int run_both() { return run({"-km", "60", "-r", "-u", kUserPath, "-ku", "90", "-q"}); }
  std::vector<uint8_t> users() const { return host.mem.contents(kUserPath); }
  int16_t last_read_of(const std::string& name) const {
    auto file = users();
    for (size_t at = 0; at + 128 <= file.size(); at += 128) {
      if (std::string(file.begin() + long(at), file.begin() + long(at) + long(name.size())) ==
          name) {
        return static_cast<int16_t>(file[at + kLastMsgReadAt] |
                                    (file[at + kLastMsgReadAt + 1] << 8));
      }
    }
    return -999;
  }
  std::vector<uint8_t> users_before;
};

UserFileBuilder conference_users() {
  UserFileBuilder u;
  u.add_user("ANNA BERG", 5, "01-02-92", 12);      // a surviving message: 12 becomes 2
  u.add_user("PIET DE VRIES", 5, "01-02-92", 13);  // a removed one: back to 12, now 2
  u.add_user("JAN JANSEN", 5, "01-02-92", 15);     // the last: 4
  u.add_user("OLD TIMER", 5, "01-01-90", 15);      // idle for years: deleted
  u.add_empty_slot();
  return u;
}

TEST(WholeRun, RenumberingAndTheUsersRemapLandTogether) {
  ConferenceFixture f(conference_users());
  EXPECT_EQ(f.run_both(), 0);
  EXPECT_EQ(sample_message_numbers(f.msg_file()), (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(f.last_read_of("ANNA BERG"), 2);
  EXPECT_EQ(f.last_read_of("PIET DE VRIES"), 2);
  EXPECT_EQ(f.last_read_of("JAN JANSEN"), 4);
  EXPECT_EQ(f.last_read_of("OLD TIMER"), -999);
  EXPECT_EQ(field_text(f.msg_file(), 1, 56, 5), "3    ");
  EXPECT_EQ(f.host.mem.all_files(), (std::vector<std::string>{kMsgPath, kUserPath}));
}

TEST(WholeRun, AUserPassThatCannotCompleteLeavesBothFilesAsTheyWere) {
  // Two records in a two-slot file whose names share a probe sequence of one slot.
  UserFileBuilder full;
  full.add_user("X", 5, "01-02-92", 12).add_user("X", 6, "01-02-92", 12);
  ConferenceFixture f(full);
  // slot_count 2, key "X": home slot (9768 rem 2) + 1 = 1 and step 7 rem 2 = 1;
  // after 1 the value 2 wraps to 0, so the second X finds no slot.
  EXPECT_EQ(f.run_both(), 3);
  EXPECT_NE(f.console().find("! Userfile too full.\n"), std::string::npos) << f.console();
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.users(), f.users_before);
  EXPECT_EQ(f.host.mem.all_files(), (std::vector<std::string>{kMsgPath, kUserPath}));
}

TEST(WholeRun, AMessagePhaseThatFailsLeavesTheUsersFileAsItWas) {
  ConferenceFixture f(conference_users());
  f.host.faults.arm(FaultFileSystem::Fault::kFailOnce, 1);  // the temporary message file's creation
  EXPECT_EQ(f.run_both(), 3);
  const std::string console = f.console();
  EXPECT_NE(console.find("! Error opening temporary MESSAGES file /bbs/TENNISM.$$M: injected "
                         "fault.\n"),
            std::string::npos)
      << console;
  EXPECT_NE(
      console.find("! /BBS/TENNISU.DEF left as it was: the message file was not rewritten.\n"),
      std::string::npos)
      << console;
  EXPECT_EQ(console.find("Usrs:"), std::string::npos) << "the user pass ran without the messages";
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.users(), f.users_before);
  EXPECT_EQ(f.host.mem.all_files(), (std::vector<std::string>{kMsgPath, kUserPath}));
}

TEST(WholeRun, AnArchiveThatCannotBeOpenedKeepsTheMessagesAndHoldsBackTheUsers) {
  ConferenceFixture f(conference_users());
  f.host.mem.add_directory("/bbs/TENNISM.004");  // the archive's name is taken
  EXPECT_EQ(f.run({"-km", "60", "-r", "-s", "-u", kUserPath, "-ku", "90", "-q"}), 3);
  EXPECT_NE(f.console().find("! Error opening /bbs/TENNISM.004: is a directory.\n"
                             "! /BBS/TENNISM.DEF left as it was: the removed msgs could not be "
                             "archived.\n"),
            std::string::npos)
      << f.console();
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.users(), f.users_before);
}

// The renumbered messages were archived, then the user pass could not
// complete: the message file stays as it was, and so the archive gives them
// back, so that the next run does not archive them twice.
TEST(WholeRun, AnArchiveIsCutBackWhenTheMessageFileStaysAsItWas) {
  UserFileBuilder full;  // "Userfile too full." (see above)
  full.add_user("X", 5, "01-02-92", 12).add_user("X", 6, "01-02-92", 12);
  ConferenceFixture f(full);
  const char* const kTodaysArchive = "/bbs/TENNISM.004";  // 5 January: day 4 of the year
  f.host.mem.add_file(kTodaysArchive, bytes_of("earlier archive"));
  EXPECT_EQ(f.run({"-km", "60", "-r", "-s", "-u", kUserPath, "-ku", "90", "-q"}), 3);
  EXPECT_NE(f.console().find("! Userfile too full.\n"), std::string::npos) << f.console();
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.host.file_text(kTodaysArchive), "earlier archive");
  f.host.mem.crash();  // the cut is durable
  EXPECT_EQ(f.host.file_text(kTodaysArchive), "earlier archive");

  // The next run, with room for the users, archives the two old messages once.
  UserFileBuilder room;
  room.add_user("X", 5, "01-02-92", 12).add_empty_slot().add_empty_slot();
  f.host.mem.add_file(kUserPath, room.bytes());
  EXPECT_EQ(f.run({"-km", "60", "-r", "-s", "-u", kUserPath, "-ku", "90", "-q"}), 0);
  const std::string archive = f.host.file_text(kTodaysArchive);
  size_t headings = 0;
  for (size_t at = archive.find("Date: "); at != std::string::npos;
       at = archive.find("Date: ", at + 1)) {
    ++headings;
  }
  EXPECT_EQ(headings, 2u) << archive;
}

TEST(WholeRun, AFailureAnywhereInTheTwoPhasesLeavesEachFileOldOrNew) {
  ConferenceFixture clean(conference_users());
  ASSERT_EQ(clean.run_both(), 0);
  int tried = 0;
  for (auto fault : {FaultFileSystem::Fault::kFailOnce, FaultFileSystem::Fault::kDiskFull}) {
    tried += sweep_changing_calls([&](int k) {
      SCOPED_TRACE(testing::Message() << "fault " << int(fault) << " at call " << k);
      ConferenceFixture f(conference_users());
      const FaultedRun r = run_faulted(f.host, fault, k, [&] { return f.run_both(); });
      if (!r.tripped) return false;
      const auto msgs = f.msg_file();
      const auto users = f.users();
      EXPECT_TRUE(msgs == f.original || msgs == clean.msg_file());
      EXPECT_TRUE(users == f.users_before || users == clean.users());
      if (users == clean.users()) {
        EXPECT_EQ(msgs, clean.msg_file()) << "users remapped to numbers the messages do not carry";
      }
      EXPECT_EQ(r.code, 3);
      // The renumbered messages may be in place beside the old users only
      // until the next run, which puts the new users file there too.
      f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
      f.run({"-u", kUserPath, "-q"});
      EXPECT_EQ(f.msg_file() == clean.msg_file(), f.users() == clean.users()) << f.console();
      return true;
    });
  }
  EXPECT_GT(tried, 20);
}

// A power loss while a renumbering with a user pass places its two files.
// Both renames are made durable by one sync of their directory, so a power
// loss keeps both or neither: with neither, the next run on the message file
// finishes the placements and says so; with both (the record's deletion is
// not waited for), it removes the record and says nothing. Either way the
// files are the clean run's and nothing is left beside them.
TEST(WholeRun, TheNextRunSettlesTwoPlacementsThatAPowerLossCut) {
  ConferenceFixture clean(conference_users());
  ASSERT_EQ(clean.run_both(), 0);
  int finished = 0, done = 0;
  sweep_changing_calls([&](int k) {
    ConferenceFixture f(conference_users());
    const FaultedRun r =
        run_faulted(f.host, FaultFileSystem::Fault::kCrash, k, [&] { return f.run_both(); });
    if (!r.tripped) return false;
    if (!f.host.mem.has_file("/bbs/TENNISM.$$I")) return true;
    SCOPED_TRACE(testing::Message() << "power lost at changing call " << k);
    const bool placed = f.msg_file() == clean.msg_file();
    EXPECT_EQ(placed, f.users() == clean.users()) << "a power loss split the two renames";
    ++(placed ? done : finished);
    f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
    EXPECT_EQ(f.run({"-u", kUserPath, "-q"}), 0) << f.console();
    EXPECT_EQ(f.console().find("* Finished the placement of /BBS/TENNISM.DEF and "
                               "/BBS/TENNISU.DEF that an earlier run left unfinished.\n") !=
                  std::string::npos,
              !placed)
        << f.console();
    EXPECT_EQ(f.msg_file(), clean.msg_file());
    EXPECT_EQ(f.users(), clean.users());
    EXPECT_EQ(f.host.mem.all_files(), (std::vector<std::string>{kMsgPath, kUserPath}));
    return true;
  });
  EXPECT_GT(finished, 0) << "no power loss fell after the record and before the renames' sync";
  EXPECT_GT(done, 0) << "no power loss fell after the renames' sync and before the deletion";
}

constexpr const char* kArchivePath = "/bbs/TENNISM.004";  // 5 January: day 4 of the year

TEST(WholeRunArchive, OnlyMessagesRemovedByAgeOrCountAreArchived) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool archived;
  };
  const Case cases[] = {
      {"removed_by_age", {"-km", "60", "-s"}, true},
      {"in_place_still_sees_them", {"-km", "60", "-s", "-pip"}, true},
      {"only_killed_dropped", {"-km", "500", "-s"}, false},
      {"without_s", {"-km", "60"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgFileBuilder b(1);
    b.add_message(1, "10-01-91", 2, true, "old news\xE3");
    b.add_message(2, "01-05-92", 2, false, "killed\xE3");
    b.add_message(3, "01-05-92", 2, true, "fresh\xE3");
    PhaseFixture f(b);
    EXPECT_EQ(f.run(c.args), 0);
    EXPECT_EQ(f.host.mem.has_file(kArchivePath), c.archived);
    if (!c.archived) continue;
    const std::string archive = f.host.file_text(kArchivePath);
    EXPECT_NE(archive.find("old news\r\n"), std::string::npos) << archive;
    EXPECT_EQ(archive.find("killed"), std::string::npos);
    EXPECT_EQ(archive.find("fresh"), std::string::npos);
  }
}

TEST(WholeRunArchive, EveryLineOfARealRunsArchiveEndsInCrLfAndReadsAsText) {
  SampleMessageFile shape;
  shape.seed = 3;
  shape.messages = 120;
  shape.now_seconds = FixedClock(1992, 1, 5).now();
  PhaseFixture f(make_sample_message_file(shape));
  EXPECT_EQ(f.run({"-km", "30", "-mm", "20", "-s", "-q"}), 0);
  const std::string archive = f.host.file_text(kArchivePath);
  ASSERT_GT(archive.size(), 1000u);
  for (size_t i = 0; i < archive.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(archive[i]);
    if (c == '\n') {
      ASSERT_TRUE(i > 0 && archive[i - 1] == '\r') << "bare line feed at byte " << i;
    } else if (c != '\r') {
      ASSERT_TRUE(c >= 32 && c < 127) << "byte " << int(c) << " at " << i;
    }
  }
  EXPECT_EQ(archive.find("SEEN-BY:"), std::string::npos);
  EXPECT_EQ(archive.find('\x01'), std::string::npos);
}

}  // namespace
}  // namespace pelkaro
