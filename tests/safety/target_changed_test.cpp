// A data file removed, replaced or written by another process while the run
// has read it and works on its successor, at every changing call before the
// placing: the run
// never puts its file over one it did not read, and it never drops its work
// without saying so.
#include <gtest/gtest.h>

#include "support/phase_fixture.h"
#include "support/user_file_builder.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

constexpr const char* kUsers = "/bbs/TENNISU.DEF";

MsgFileBuilder messages() {
  MsgFileBuilder b(2);
  for (int n = 10; n <= 30; ++n) b.add_message(n, n % 3 == 0 ? "10-01-91" : "01-05-92");
  return b;
}

struct ChangeFixture : PhaseFixture {
  ChangeFixture() : PhaseFixture(messages()) {
    UserFileBuilder u;
    u.add_user("ANNA BERG", 5, "01-02-92", 12).add_user("OLD TIMER", 5, "01-01-90", 15);
    u.add_empty_slot();
    host.mem.add_file(kUsers, u.bytes());
    host.mem.add_directory("/work");
  }
};

enum class Change { kRemoved, kReplaced, kWrittenTo };

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  const char* target;
};

const Scenario kScenarios[] = {
    {"temporary_file", {"-km", "60", "-r", "-q"}, kMsgPath},
    {"work_directory", {"-km", "60", "-r", "-w", "/work", "-q"}, kMsgPath},
    {"messages_with_users", {"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-q"}, kMsgPath},
    {"users", {"-km", "60", "-r", "-u", kUsers, "-ku", "90", "-q"}, kUsers},
    {"users_in_work_directory", {"-u", kUsers, "-ku", "90", "-w", "/work", "-q"}, kUsers},
};

const std::vector<uint8_t> kBoardsFile = bytes_of("the board's own file");

void make_change(MemFileSystem& mem, Change change, const std::string& target) {
  switch (change) {
    case Change::kRemoved:
      EXPECT_TRUE(mem.remove(target).ok());
      break;
    case Change::kReplaced:
      mem.add_file(target, kBoardsFile);
      break;
    case Change::kWrittenTo: {
      auto file = opened(mem, target, OpenMode::kReadWrite);
      file->write(kBoardsFile.data(), kBoardsFile.size());
      break;
    }
  }
}

TEST(TargetChanged, AFileChangedBeforeItsPlacingIsLeftAsTheBoardMadeIt) {
  int early = 0;
  for (const Scenario& s : kScenarios) {
    ChangeFixture clean;
    ASSERT_EQ(clean.run(s.args), 0) << clean.console();
    const auto complete = clean.host.mem.contents(s.target);
    for (Change change : {Change::kRemoved, Change::kReplaced, Change::kWrittenTo}) {
      for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << s.name << " change " << int(change) << " at call " << k);
        ChangeFixture f;
        std::string at_call;
        bool placed_already = false;
        bool in_hand = false;  // the run has read the target
        std::vector<uint8_t> left;
        f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
        f.host.faults.arm_reads(FaultFileSystem::ReadFault::kNone, 0);
        f.host.faults.act_before(k, [&](const std::string& call) {
          at_call = call;
          placed_already = f.host.mem.contents(s.target) == complete;
          in_hand = f.host.faults.was_read(s.target);
          make_change(f.host.mem, change, s.target);
          left = f.host.mem.contents(s.target);
        });
        const int code = f.run(s.args);
        if (at_call.empty()) break;  // the run made fewer calls
        SCOPED_TRACE(at_call);
        // The placing checks the target, then sets the new file's mode and
        // renames it: a change between its check and its rename, with no
        // write between them, cannot be told from one just after the rename.
        const bool after_check = at_call.rfind("set_permissions ", 0) == 0 ||
                                 at_call == std::string("rename ") + s.target;
        if (!in_hand || placed_already || after_check) continue;
        ++early;
        EXPECT_EQ(f.host.mem.has_file(s.target), change != Change::kRemoved);
        EXPECT_EQ(f.host.mem.contents(s.target), left) << "placed over a file it did not read";
        EXPECT_EQ(code, 3) << f.console();
        const std::string said = f.console();
        EXPECT_NE(said.find("changed during the run"), std::string::npos) << said;
        // Once the two placements of a renumbering are recorded and begun,
        // the new users file can only wait beside the old one, named in the
        // record, for the sysop; while the files are being written the run
        // still leaves both as they were.
        const bool waits = said.find("the sysop must decide") != std::string::npos;
        const bool writing =
            at_call.find("$$M") != std::string::npos || at_call.find("$$U") != std::string::npos;
        EXPECT_FALSE(waits && writing) << said;
        for (const std::string& path : f.host.mem.all_files()) {
          if (waits && (path == "/bbs/TENNISU.$$U" || path == "/bbs/TENNISM.$$I")) continue;
          EXPECT_EQ(path.find('$'), std::string::npos) << "left behind: " << path;
        }
      }
    }
  }
  EXPECT_GT(early, 30);
}

}  // namespace
}  // namespace pelkaro
