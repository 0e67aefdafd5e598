// -bak and -undo through whole command lines: a run that keeps its
// generation, then an undo, gives back every byte of every file; an undo
// that would not is refused and touches nothing.
#include <gtest/gtest.h>

#include <map>

#include "base/exit_codes.h"
#include "program/run_sequence.h"
#include "support/fault_sweep.h"
#include "support/phase_fixture.h"
#include "support/user_file_builder.h"
#include "testing/forwarding_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

constexpr const char* kUsers = "/bbs/TENNISU.DEF";
constexpr const char* kArchive = "/bbs/TENNISM.004";  // 5 January: day 4
constexpr const char* kKeptMsg = "/bbs/TENNISM.$$B";
constexpr const char* kKeptUsers = "/bbs/TENNISU.$$C";
constexpr const char* kRecord = "/bbs/TENNISM.$$G";

MsgFileBuilder messages() {
  MsgFileBuilder b;
  for (int n = 10; n <= 15; ++n) b.add_message(n, n == 11 || n == 13 ? "10-01-91" : "01-05-92");
  return b;
}

std::vector<uint8_t> users_file() {
  UserFileBuilder u;
  u.add_user("ANNA BERG", 5, "01-02-92", 12);
  u.add_user("PIET DE VRIES", 5, "01-02-92", 13);
  u.add_user("OLD TIMER", 5, "01-01-90", 15);  // idle for years: deleted
  u.add_empty_slot();
  return u.bytes();
}

using Tree = std::map<std::string, std::vector<uint8_t>>;

struct Conference : PhaseFixture {
  Conference() : PhaseFixture(messages()) {
    host.mem.add_file(kUsers, users_file());
    host.mem.add_directory("/work");
  }
  Tree tree() const {
    Tree t;
    for (const std::string& path : host.mem.all_files()) t[path] = host.mem.contents(path);
    return t;
  }
  int undo(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-undo", "-u", kUsers};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
  // The board appends a record to the message file in place.
  void board_writes() {
    std::unique_ptr<File> f = opened(host.mem, kMsgPath, OpenMode::kReadWrite);
    std::vector<uint8_t> record(128, ' ');
    f->seek(f->size());
    f->write(record.data(), record.size());
    f->close();
  }
};

struct Mix {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> kept;  // the files kept beside the data files
  bool archive_before = false;    // an archive of today stands before the run
  bool no_hard_links = false;
};

const Mix kMixes[] = {
    {"TemporaryFile", {"-km", "60", "-q"}, {kKeptMsg}},
    {"PackInPlace", {"-km", "60", "-pip", "-q"}, {kKeptMsg}},
    {"WorkDirectory", {"-km", "60", "-w", "/work", "-q"}, {kKeptMsg}},
    {"RenumberWithUserPass",
     {"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-q"},
     {kKeptMsg, kKeptUsers}},
    {"Archive", {"-km", "60", "-s", "-q"}, {kKeptMsg}},
    {"ArchiveThatStoodBefore", {"-km", "60", "-s", "-q"}, {kKeptMsg}, true},
    {"EverythingWithWorkDirectory",
     {"-km", "60", "-s", "-r", "-w", "/work", "-u", kUsers, "-ku", "90", "-q"},
     {kKeptMsg, kKeptUsers}},
    {"PurgeThenUserPass", {"-km", "60", "-u", kUsers, "-ku", "90", "-q"}, {kKeptMsg, kKeptUsers}},
    {"UserPassAlone", {"-u", kUsers, "-ku", "90", "-q"}, {kKeptMsg, kKeptUsers}},
    {"NoHardLinks",
     {"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-q"},
     {kKeptMsg, kKeptUsers},
     false,
     true},
};

class BakThenUndo : public testing::TestWithParam<Mix> {};

TEST_P(BakThenUndo, GivesBackEveryByteOfEveryFile) {
  const Mix& m = GetParam();
  Conference c;
  if (m.archive_before) c.host.mem.add_file(kArchive, bytes_of("earlier\r\n"));
  c.host.mem.set_no_hard_links(m.no_hard_links);
  const Tree before = c.tree();
  std::vector<std::string> args = m.args;
  args.push_back("-bak");
  ASSERT_EQ(c.run(args), 0) << c.console();
  EXPECT_NE(c.msg_file(), c.original) << "the mix changed nothing";
  EXPECT_EQ(c.console().find("other name"), std::string::npos) << c.console();
  for (const std::string& kept : m.kept) EXPECT_TRUE(c.host.mem.has_file(kept)) << kept;
  EXPECT_EQ(c.host.mem.contents(kKeptMsg), c.original);
  EXPECT_TRUE(c.host.mem.has_file(kRecord));

  ASSERT_EQ(c.undo(), 0) << c.console();
  EXPECT_EQ(c.tree(), before) << c.console();
}

INSTANTIATE_TEST_SUITE_P(OptionMixes, BakThenUndo, testing::ValuesIn(kMixes),
                         [](const testing::TestParamInfo<Mix>& i) { return i.param.name; });

TEST(Bak, KeptFilesTakeTheDataFilesOwnerAndMode) {
  Conference c;
  c.host.mem.set_creator(0, 0);  // the run as root
  for (const char* path : {kMsgPath, kUsers}) {
    EXPECT_TRUE(c.host.mem.set_owner(path, 500, 600).ok());
    EXPECT_TRUE(c.host.mem.set_permissions(path, 0640).ok());
  }
  c.host.mem.set_no_hard_links(true);  // copies: the owner must be given
  ASSERT_EQ(c.run({"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-q", "-bak"}), 0) << c.console();
  for (const char* kept : {kKeptMsg, kKeptUsers}) {
    uint32_t user = 0, group = 0, mode = 0;
    ASSERT_TRUE(c.host.mem.get_owner(kept, &user, &group)) << kept;
    EXPECT_EQ(user, 500u) << kept;
    EXPECT_EQ(group, 600u) << kept;
    ASSERT_TRUE(c.host.mem.get_permissions(kept, &mode));
    EXPECT_EQ(mode, 0640u) << kept;
  }
}

TEST(Bak, ALaterRunReplacesTheGenerationAndARunThatChangesNothingKeepsIt) {
  Conference c;
  ASSERT_EQ(c.run({"-km", "60", "-q", "-bak"}), 0);
  const std::vector<uint8_t> first = c.msg_file();
  ASSERT_EQ(c.run({"-km", "60", "-q", "-bak"}), 0);  // nothing more to remove
  EXPECT_EQ(c.host.mem.contents(kKeptMsg), c.original) << c.console();
  ASSERT_EQ(c.run({"-mm", "2", "-q", "-bak"}), 0);
  EXPECT_EQ(c.host.mem.contents(kKeptMsg), first);
  ASSERT_EQ(c.undo(), 0) << c.console();
  EXPECT_EQ(c.msg_file(), first);
  EXPECT_EQ(c.host.mem.all_files(), (std::vector<std::string>{kMsgPath, kUsers}));
}

TEST(Bak, ADryRunSaysWhatItWouldKeepAndMakesNothing) {
  Conference c;
  const Tree before = c.tree();
  ASSERT_EQ(c.run({"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-n", "-bak"}), 0);
  EXPECT_EQ(c.tree(), before);
  EXPECT_NE(c.console().find("Would keep /BBS/TENNISM.DEF as it was beside it (/BBS/TENNISM.$$B)"),
            std::string::npos)
      << c.console();
  EXPECT_NE(c.console().find("Would keep /BBS/TENNISU.DEF as it was beside it (/BBS/TENNISU.$$C)"),
            std::string::npos)
      << c.console();
}

TEST(Undo, ADryRunSaysWhatItWouldPutBackAndTouchesNothing) {
  Conference c;
  ASSERT_EQ(c.run({"-km", "60", "-s", "-q", "-bak"}), 0);
  const Tree after_run = c.tree();
  EXPECT_EQ(c.undo({"-n"}), 0);
  EXPECT_EQ(c.tree(), after_run);
  EXPECT_NE(c.console().find("Would put back /BBS/TENNISM.DEF as it was before the last -bak run; "
                             "the archive cut back."),
            std::string::npos)
      << c.console();
}

TEST(Undo, ItsRunRecordSaysUndo) {
  Conference c;
  ASSERT_EQ(c.run({"-km", "60", "-q", "-bak"}), 0);
  ASSERT_EQ(c.undo({"-report", "/bbs/RUN.JSONL"}), 0) << c.console();
  const std::string line = c.host.file_text("/bbs/RUN.JSONL");
  EXPECT_NE(line.find("\"dry_run\":false,\"check\":false,\"undo\":true"), std::string::npos)
      << line;
  EXPECT_NE(line.find("\"exit_code\":0"), std::string::npos) << line;
}

TEST(Bak, TheHealthCheckFindsNothingInAConferenceWithAGenerationKept) {
  Conference c;
  ASSERT_EQ(c.run({"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-q", "-bak"}), 0);
  c.host.console.clear_output();
  EXPECT_EQ(c.run({"-check", "-u", kUsers}), 0) << c.host.console.output();
  EXPECT_EQ(c.host.console.output().find('!'), std::string::npos) << c.host.console.output();
}

TEST(Undo, AnArchiveThatIsAnotherFileNowIsLeftAsItIs) {
  Conference c;
  ASSERT_EQ(c.run({"-km", "60", "-s", "-q", "-bak"}), 0);
  c.host.mem.add_file(kArchive, bytes_of("rotated\r\n"));  // a new file at the name
  ASSERT_EQ(c.undo(), 0) << c.console();
  EXPECT_EQ(c.msg_file(), c.original);
  EXPECT_EQ(c.host.mem.contents(kArchive), bytes_of("rotated\r\n"));
  EXPECT_NE(c.console().find("the archive /bbs/TENNISM.004 left as it is (no longer the file "
                             "that run appended to)."),
            std::string::npos)
      << c.console();
}

struct Refusal {
  const char* name;
  void (*since)(Conference&);
  const char* alert;
};

const Refusal kRefusals[] = {
    {"NoGenerationKept", [](Conference&) {},
     "! -undo: nothing put back, no generation is kept (/BBS/TENNISM.$$G).\n"},
    {"BoardPostedAMessage",
     [](Conference& c) {
       ASSERT_EQ(c.run({"-km", "60", "-q", "-bak"}), 0);
       c.board_writes();
     },
     "! -undo: nothing put back, /BBS/TENNISM.DEF changed since the last -bak run.\n"},
    {"SecondRunWithoutBak",
     [](Conference& c) {
       ASSERT_EQ(c.run({"-km", "60", "-u", kUsers, "-ku", "90", "-q", "-bak"}), 0);
       ASSERT_EQ(c.run({"-mm", "2", "-q"}), 0);
     },
     "! -undo: nothing put back, /BBS/TENNISM.DEF changed since the last -bak run.\n"},
    {"ArchiveGrew",
     [](Conference& c) {
       ASSERT_EQ(c.run({"-km", "60", "-s", "-q", "-bak"}), 0);
       std::unique_ptr<File> f = opened(c.host.mem, kArchive, OpenMode::kAppend);
       f->write("x\r\n", 3);
     },
     "! -undo: nothing put back, the archive /bbs/TENNISM.004 changed since the last -bak "
     "run.\n"},
    {"KeptFileChanged",
     [](Conference& c) {
       ASSERT_EQ(c.run({"-km", "60", "-u", kUsers, "-ku", "90", "-q", "-bak"}), 0);
       c.host.mem.add_file(kKeptUsers, users_file());  // another file at the name
     },
     "! -undo: nothing put back, /bbs/TENNISU.$$C changed since the last -bak run.\n"},
    {"RecordOfAnotherUser",
     [](Conference& c) {
       ASSERT_EQ(c.run({"-km", "60", "-q", "-bak"}), 0);
       EXPECT_TRUE(c.host.mem.set_owner(kRecord, 4242, 4242).ok());
     },
     "! -undo: nothing put back, /BBS/TENNISM.$$G is not trusted: it belongs to user 4242, not "
     "to the message file's owner (1000) or root.\n"},
};

class UndoRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(UndoRefuses, WithExitCode3AndTouchesNothing) {
  Conference c;
  GetParam().since(c);
  const Tree before = c.tree();
  c.host.console.clear_output();
  EXPECT_EQ(c.undo(), 3);
  EXPECT_EQ(c.tree(), before);
  EXPECT_NE(c.host.console.output().find(GetParam().alert), std::string::npos)
      << c.host.console.output();
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& i) { return i.param.name; });

// The data files and the archive: what -undo must give back.
Tree conference_files(const Conference& c) {
  Tree t;
  for (const char* path : {kMsgPath, kUsers, kArchive}) {
    if (c.host.mem.has_file(path)) t[path] = c.host.mem.contents(path);
  }
  return t;
}

const std::vector<std::string> kEverything = {"-km",  "60",  "-s", "-r", "-u",
                                              kUsers, "-ku", "90", "-q", "-bak"};

// A power loss anywhere in a -bak run: an undo then gives back every file
// when the run's files landed, and refuses (the data files old) when they
// did not; never half of it.
TEST(BakPowerLoss, AnUndoAfterItGivesBackEverythingOrRefusesWithTheOldFiles) {
  int undone = 0, refused = 0;
  sweep_changing_calls([&](int k) {
    Conference f;
    const Tree before = conference_files(f);
    const FaultedRun r =
        run_faulted(f.host, FaultFileSystem::Fault::kCrash, k, [&] { return f.run(kEverything); });
    if (!r.tripped) return false;
    SCOPED_TRACE(testing::Message() << "power lost at changing call " << k);
    f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
    const int code = f.undo();
    Tree now = conference_files(f);
    if (code == 0) {
      ++undone;
      EXPECT_EQ(now, before) << f.console();
      EXPECT_FALSE(f.host.mem.has_file(kRecord));
    } else {
      ++refused;
      EXPECT_EQ(code, 3) << f.console();
      EXPECT_EQ(now[kMsgPath], before.at(kMsgPath)) << f.console();
      EXPECT_EQ(now[kUsers], before.at(kUsers)) << f.console();
    }
    return true;
  });
  EXPECT_GT(undone, 0);
  EXPECT_GT(refused, 0);
}

// A power loss in a -bak run that replaces the generation an earlier one
// kept: an undo then puts back the files as they were before one of the two
// runs (the earlier one only while its files are still as it left them),
// or refuses with the files as the earlier run left them.
TEST(BakPowerLoss, ReplacingAGenerationLeavesTheOldOneOrTheNewOne) {
  int old_generation = 0, new_generation = 0;
  sweep_changing_calls([&](int k) {
    Conference f;
    const Tree first = conference_files(f);
    EXPECT_EQ(f.run({"-km", "60", "-u", kUsers, "-ku", "90", "-q", "-bak"}), 0);
    const Tree second = conference_files(f);
    const FaultedRun r = run_faulted(f.host, FaultFileSystem::Fault::kCrash, k, [&] {
      return f.run({"-mm", "2", "-r", "-u", kUsers, "-ku", "90", "-q", "-bak"});
    });
    if (!r.tripped) return false;
    SCOPED_TRACE(testing::Message() << "power lost at changing call " << k);
    f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
    const bool second_landed = conference_files(f) != second;
    const int code = f.undo();
    const Tree now = conference_files(f);
    if (code == 0) {
      old_generation += now == first;
      new_generation += now == second;
      EXPECT_TRUE(now == second || (now == first && !second_landed)) << f.console();
    } else {
      EXPECT_EQ(code, 3) << f.console();
      EXPECT_EQ(now.at(kMsgPath), second.at(kMsgPath)) << f.console();
    }
    return true;
  });
  EXPECT_GT(old_generation, 0) << "no power loss fell before the new generation stood";
  EXPECT_GT(new_generation, 0) << "no power loss fell after the new generation stood";
}

// The generation's record is written again once the run has placed its
// files, naming them as the run left them (here the third write: the copy
// of the message file, the users file before it is placed, then the end of
// the run, with the user count in place). A write that fails then is a
// failure of the run: it says so and ends with exit code 3 (the files stay
// placed: only the generation is not kept as they stand).
struct LateRecordFails : ForwardingFileSystem {
  using ForwardingFileSystem::ForwardingFileSystem;
  Status rename(const std::string& from, const std::string& to) override {
    if (to == kRecord && ++renames_to_record == 3) return Status::io_error(to, "no room");
    return ForwardingFileSystem::rename(from, to);
  }
  int renames_to_record = 0;
};

TEST(Bak, ARecordThatCannotBeWrittenAtTheEndIsAFailureOfTheRun) {
  Conference f;
  LateRecordFails fs(f.host.mem);
  Platform platform{fs, f.host.console, f.host.clock, f.host.alloc};
  EXPECT_EQ(run_program(platform, {"-m", kMsgPath, "-u", kUsers, "-ku", "90", "-bak", "-q"}),
            kExitDataFailure);
  EXPECT_EQ(fs.renames_to_record, 3);
  EXPECT_NE(f.host.console.alerts().find("! Error writing /bbs/TENNISM.$$G: no room.\n"),
            std::string::npos)
      << f.host.console.alerts();
  EXPECT_NE(f.msg_file(), f.original) << "the new user count stays in place";
}

// A failure at any call of a -bak run: the run keeps its generation and
// places its files, or places nothing; an undo then gives back every file
// or refuses with the data files as they were.
TEST(BakFaults, AFailureAnywhereLeavesAGenerationThatMatchesTheFiles) {
  int tried = 0;
  for (auto fault : {FaultFileSystem::Fault::kFailOnce, FaultFileSystem::Fault::kDiskFull}) {
    tried += sweep_changing_calls([&](int k) {
      Conference f;
      const Tree before = conference_files(f);
      const FaultedRun r = run_faulted(f.host, fault, k, [&] { return f.run(kEverything); });
      if (!r.tripped) return false;
      SCOPED_TRACE(testing::Message() << "fault " << int(fault) << " at call " << k);
      f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
      const int code = f.undo();
      Tree now = conference_files(f);
      if (code == 0) {
        EXPECT_EQ(now, before) << f.console();
      } else {
        EXPECT_EQ(code, 3) << f.console();
        EXPECT_EQ(now[kMsgPath], before.at(kMsgPath)) << f.console();
        EXPECT_EQ(now[kUsers], before.at(kUsers)) << f.console();
      }
      return true;
    });
  }
  EXPECT_GT(tried, 20);
}

// A power loss anywhere in an undo: the next -undo finishes it (or makes
// it whole), and every file is as before the -bak run, nothing left beside.
TEST(UndoPowerLoss, TheNextUndoFinishesIt) {
  int finished = 0;
  sweep_changing_calls([&](int k) {
    Conference f;
    const Tree before = f.tree();
    EXPECT_EQ(f.run(kEverything), 0);
    const FaultedRun r =
        run_faulted(f.host, FaultFileSystem::Fault::kCrash, k, [&] { return f.undo(); });
    if (!r.tripped) return false;
    SCOPED_TRACE(testing::Message() << "power lost at changing call " << k);
    f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
    f.host.console.clear_output();
    EXPECT_EQ(f.undo(), 0) << f.host.console.output();
    EXPECT_EQ(f.tree(), before) << f.host.console.output();
    finished += f.host.console.output().find("Finished the undo") != std::string::npos;
    return true;
  });
  EXPECT_GT(finished, 0) << "no power loss fell between the mark and the record's deletion";
}

// A failure at any call of an undo leaves the files as the -bak run left
// them or as before it, and an undo then completes.
TEST(UndoFaults, AFailureAnywhereLeavesAStateTheNextUndoCompletes) {
  int tried = 0;
  for (auto fault : {FaultFileSystem::Fault::kFailOnce, FaultFileSystem::Fault::kDiskFull}) {
    tried += sweep_changing_calls([&](int k) {
      Conference f;
      const Tree before = f.tree();
      EXPECT_EQ(f.run(kEverything), 0);
      const FaultedRun r = run_faulted(f.host, fault, k, [&] { return f.undo(); });
      if (!r.tripped) return false;
      SCOPED_TRACE(testing::Message() << "fault " << int(fault) << " at call " << k);
      EXPECT_EQ(r.code, 3) << f.console();
      f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
      // Failed at the record's deletion made durable: the undo is done.
      if (f.host.mem.has_file(kRecord)) {
        EXPECT_EQ(f.undo(), 0) << f.console();
      }
      EXPECT_EQ(f.tree(), before) << f.console();
      return true;
    });
  }
  EXPECT_GT(tried, 5);
}

}  // namespace
}  // namespace pelkaro
