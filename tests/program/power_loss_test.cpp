// Power loss at every changing call of whole runs: the in-memory host keeps
// what was synced (file data and directory entries); after the crash it throws
// the rest away and the data files must each be the old file or the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/day_number.h"
#include "msgfile/repair.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/fault_sweep.h"
#include "support/phase_fixture.h"

namespace pelkaro {
namespace {

constexpr const char* kUsersPath = "/bbs/TENNISU.DEF";
// A users file in a directory of its own: the two renames then need a sync
// of each directory, and the staged users file's name must be durable
// before the record names it.
constexpr const char* kOtherUsersPath = "/users/TENNISU.DEF";
constexpr const char* kArchivePath = "/bbs/TENNISM.004";  // 5 January: day 4 of the year

std::vector<uint8_t> sample_messages(bool garbage_header) {
  SampleMessageFile shape;
  shape.seed = 3;
  shape.messages = 30;
  shape.now_seconds = FixedClock(1992, 1, 5).now();
  auto file = make_sample_message_file(shape);
  if (garbage_header) {
    for (int i = 0; i < kRecordSize; ++i) file[size_t(i)] = static_cast<uint8_t>(i * 53 + 7);
  }
  return file;
}

std::vector<uint8_t> sample_users(const std::vector<uint8_t>& messages) {
  auto numbers = sample_message_numbers(messages);
  int16_t highest = *std::max_element(numbers.begin(), numbers.end());
  return make_sample_users_file(9, 40, 25, highest, day_number(92, 1, 5));
}

struct PowerLossCase {
  const char* name;
  std::vector<std::string> args;  // after "-m /bbs/TENNISM.DEF"
  const char* answers;            // typed at the repair's prompts
  bool garbage_header;
  const char* users_path = kUsersPath;
};

const PowerLossCase kCases[] = {
    {"archive", {"-km", "60", "-mm", "20", "-r", "-s", "-q"}, "", false},
    {"work_directory", {"-km", "60", "-r", "-w", "/work", "-q"}, "", false},
    {"users", {"-km", "60", "-r", "-u", kUsersPath, "-ku", "90", "-q"}, "", false},
    {"users_work_directory",
     {"-km", "60", "-r", "-u", kUsersPath, "-ku", "90", "-w", "/work", "-q"},
     "",
     false},
    {"users_without_renumbering", {"-u", kUsersPath, "-ku", "90", "-q"}, "", false},
    {"users_in_another_directory",
     {"-km", "60", "-r", "-u", kOtherUsersPath, "-ku", "90", "-q"},
     "",
     false,
     kOtherUsersPath},
    {"users_in_another_directory_work_directory",
     {"-km", "60", "-r", "-u", kOtherUsersPath, "-ku", "90", "-w", "/work", "-q"},
     "",
     false,
     kOtherUsersPath},
    {"repair", {"-fix", "-q"}, "3\n10\n", true},
};

struct Conference : PhaseFixture {
  explicit Conference(const PowerLossCase& c)
      : PhaseFixture(sample_messages(c.garbage_header)),
        users_path(c.users_path),
        users_before(sample_users(original)) {
    host.mem.add_directory("/users");
    host.mem.add_file(users_path, users_before);
    host.mem.add_directory("/work");
    host.console = ScriptedConsole(c.answers);
  }
  std::vector<uint8_t> users() const { return host.mem.contents(users_path); }
  std::vector<uint8_t> archive() const { return host.mem.contents(kArchivePath); }
  std::string users_path;
  std::vector<uint8_t> users_before;
};

// The message file after the repair alone: its HEADER and NODE records
// rewritten in place, the messages behind them untouched.
std::vector<uint8_t> repaired_only(const PowerLossCase& c) {
  Conference f(c);
  repair_header_and_nodes("/BBS/TENNISM.DEF", f.host.platform.fs, f.host.console, f.host.report);
  return f.msg_file();
}

bool starts_with(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(PowerLoss, AtEveryChangingCallEachDataFileIsTheOldOrTheNewOne) {
  for (const PowerLossCase& c : kCases) {
    Conference clean(c);
    ASSERT_EQ(clean.run(c.args), 0) << c.name << clean.console();
    ASSERT_NE(clean.msg_file(), clean.original) << c.name;
    const bool users_run = std::find(c.args.begin(), c.args.end(), "-ku") != c.args.end();
    if (users_run) {
      ASSERT_NE(clean.users(), clean.users_before) << c.name;
    }
    const bool archives = std::find(c.args.begin(), c.args.end(), "-s") != c.args.end();
    if (archives) {
      ASSERT_FALSE(clean.archive().empty()) << c.name;
    }
    std::vector<uint8_t> repaired;
    if (c.garbage_header) repaired = repaired_only(c);
    const std::set<std::string> allowed = {
        kMsgPath,           kMsgTempPath,        kUsersPath,          "/bbs/TENNISU.$$U",
        kArchivePath,       "/work/PELKARO.$$M", "/work/PELKARO.$$U", "/bbs/TENNISM.$$I",
        "/bbs/TENNISM.$$J", kOtherUsersPath,     "/users/TENNISU.$$U"};
    const bool renumbers = std::find(c.args.begin(), c.args.end(), "-r") != c.args.end();

    const int points = sweep_changing_calls([&](int k) {
      SCOPED_TRACE(testing::Message() << c.name << ": power lost at changing call " << k);
      Conference f(c);
      const FaultedRun r =
          run_faulted(f.host, FaultFileSystem::Fault::kCrash, k, [&] { return f.run(c.args); });
      const auto msgs = f.msg_file();
      const auto users = f.users();
      if (!r.tripped) {
        // The run finished and said so: all it reported done must still be there.
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(msgs, clean.msg_file());
        EXPECT_EQ(users, clean.users());
        EXPECT_EQ(f.archive(), clean.archive());
        return false;
      }
      EXPECT_TRUE(msgs == f.original || msgs == clean.msg_file() ||
                  (!repaired.empty() && msgs == repaired));
      EXPECT_TRUE(users == f.users_before || users == clean.users());
      if (users_run && users == clean.users()) {
        EXPECT_EQ(msgs, clean.msg_file()) << "new users file beside the old messages";
      }
      if (archives) {
        EXPECT_TRUE(starts_with(clean.archive(), f.archive()));
        if (msgs == clean.msg_file()) {
          EXPECT_EQ(f.archive(), clean.archive()) << "removed messages gone from both files";
        }
      }
      for (const std::string& path : f.host.mem.all_files()) {
        EXPECT_TRUE(allowed.count(path)) << path;
      }
      if (users_run && renumbers) {
        // The next run on the conference (the machine is back) finishes, or
        // drops, what the power loss left between the two renames.
        f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
        f.host.console = ScriptedConsole();
        f.run({"-u", c.users_path});
        EXPECT_EQ(f.msg_file() == clean.msg_file(), f.users() == clean.users())
            << "after the next run, renumbered messages and users must go together:\n"
            << f.console();
        EXPECT_FALSE(f.host.mem.has_file("/bbs/TENNISM.$$I"));
        EXPECT_FALSE(f.host.mem.has_file("/bbs/TENNISM.$$J")) << "a record half written stays";
      }
      return true;
    });
    EXPECT_GT(points, 5);
    std::printf("power loss, %s: %d crash points tried, all survived\n", c.name, points);
  }
}

}  // namespace
}  // namespace pelkaro
