// A read that fails, or breaks off part way, at any read of a whole run: every
// data file ends old or new and whole, and a run that could not do all it was
// asked says so in its exit code. A truncated file placed with exit 0 is the
// fault this catches.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "support/fault_sweep.h"
#include "support/phase_fixture.h"
#include "support/user_file_builder.h"

namespace pelkaro {
namespace {

// Each scenario runs once without a fault, and the file contents before and after that run become
// the two allowed states. The sweep then repeats the run on a fresh fixture, with read k failing
// or coming up short, and holds the result against those two snapshots. All fixtures are built
// from the same constants, so one run's snapshots are valid for the next.
constexpr const char* kUsers = "/bbs/TENNISU.DEF";

MsgFileBuilder messages() {
  MsgFileBuilder b(2);
  // Ten of the 31 messages, 12, 15 and so on to 39, carry the older date.
  for (int n = 10; n <= 40; ++n) {
    b.add_message(n, n % 3 == 0 ? "10-01-91" : "01-05-92", n % 4 == 0 ? 2 : 1);
  }
  return b;
}

UserFileBuilder users() {
  UserFileBuilder u;
  // The closing numbers 12, 39 and 15 are all multiples of 3, so each is the number of a message
  // with the older date.
  u.add_user("ANNA BERG", 5, "01-02-92", 12);
  u.add_user("PIET DE VRIES", 5, "01-02-92", 39);
  u.add_user("OLD TIMER", 5, "01-01-90", 15);
  u.add_empty_slot();
  return u;
}

struct ReadFixture : PhaseFixture {
  ReadFixture() : PhaseFixture(messages()) {
    host.mem.add_file(kUsers, users().bytes());
    host.mem.add_directory("/work");
  }
  std::map<std::string, std::vector<uint8_t>> tree() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& path : host.mem.all_files()) files[path] = host.mem.contents(path);
    return files;
  }
};

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  bool linked;  // the users are remapped to the renumbered messages
};

const Scenario kScenarios[] = {
    {"temporary_file", {"-km", "60", "-r", "-s", "-u", kUsers, "-ku", "90", "-q"}, true},
    {"work_directory",
     {"-km", "60", "-r", "-s", "-w", "/work", "-u", kUsers, "-ku", "90", "-q"},
     true},
    {"messages_only_in_work_directory", {"-km", "60", "-w", "/work", "-q"}, false},
    {"users_only", {"-u", kUsers, "-ku", "90", "-q"}, false},
};

TEST(ReadFaultSweep, AReadThatFailsAnywhereLeavesEachFileOldOrNewAndSaysSo) {
  int tried = 0;
  for (const Scenario& s : kScenarios) {
    const int tried_before = tried;
    ReadFixture clean;
    const auto before = clean.tree();
    ASSERT_EQ(clean.run(s.args), 0) << clean.console();
    const auto after = clean.tree();
    // With equal snapshots, old and new would be the same state and the checks below would prove
    // little.
    ASSERT_NE(before, after) << s.name << ": the run changes nothing";
    for (auto fault :
         {FaultFileSystem::ReadFault::kFailRead, FaultFileSystem::ReadFault::kShortRead}) {
      tried += sweep_changing_calls([&](int k) {
        SCOPED_TRACE(testing::Message()
                     << s.name << " read fault " << int(fault) << " at read " << k);
        ReadFixture f;
        const FaultedRun r = run_read_faulted(f.host, fault, k, [&] { return f.run(s.args); });
        const auto now = f.tree();
        // The run ended before reaching read k, so it must match the clean run; false reports that
        // to the sweep.
        if (!r.tripped) {
          EXPECT_EQ(r.code, 0);
          EXPECT_EQ(now, after);
          return false;
        }
        EXPECT_NE(r.code, 0) << "a run that failed a read says it did all: " << f.console();
        for (const auto& file : now) {
          const auto old = before.find(file.first);
          const auto fresh = after.find(file.first);
          // A file found in neither snapshot, such as a leftover temporary one, is neither old nor
          // new and fails too.
          const bool is_old = old != before.end() && old->second == file.second;
          const bool is_new = fresh != after.end() && fresh->second == file.second;
          EXPECT_TRUE(is_old || is_new)
              << file.first << " is neither old nor new, " << file.second.size() << " bytes";
        }
        // The loop above sees only files that still exist, so a vanished one needs this pass.
        for (const auto& file : before) {
          EXPECT_TRUE(now.count(file.first)) << file.first << " is lost";
        }
        if (s.linked) {
          // Both files changed or neither did: new messages beside old users would pass the check
          // of each file alone.
          EXPECT_EQ(now.at(kUsers) != before.at(kUsers), now.at(kMsgPath) != before.at(kMsgPath))
              << "the users file and the messages do not match";
        }
        return true;
      });
    }
    std::printf("read faults, %s: %d points tried\n", s.name, tried - tried_before);
  }
  // Four scenarios with two faults make eight sweeps, so this asks for more than five points each
  // on average.
  EXPECT_GT(tried, 40);
}

}  // namespace
}  // namespace pelkaro
