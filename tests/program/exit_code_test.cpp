// The exit code of whole runs: the worst of the failures the phases
// returned, whichever phase returned them, a lost log and a file replaced
// but perhaps not yet on disk among them; and the words the record of the
// run (-report) derives from those failures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program/run_sequence.h"
#include "support/case_names.h"
#include "support/phase_fixture.h"
#include "support/user_file_builder.h"
#include "testing/forwarding_file_system.h"

namespace pelkaro {
namespace {

constexpr const char* kUsers = "/bbs/TENNISU.DEF";
constexpr const char* kReport = "/bbs/RUN.JSONL";

// Every directory sync fails: each file the run replaces lands, but
// perhaps not yet safely on disk.
class UnsyncedDirectories : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Status sync_directory(const std::string& path) override {
    return Status::io_error(path, "fsync failed");
  }
};

// kArchiveTaken: a directory stands at the name of today's archive.
enum class Host { kSound, kUnsyncedDirectories, kArchiveTaken };

struct ExitCase {
  std::string name;
  bool header_garbage;  // the HEADER record cannot be loaded
  Host host;
  std::vector<std::string> args;  // after "-m /bbs/TENNISM.DEF"
  const char* input;              // the console's keys
  int code;
  std::vector<std::string> alerts;  // lines on the console, each found in order
  std::vector<std::string> record;  // parts of the -report line, each found in order
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

// Messages 10 to 15; 11 and 13 are old and go with -km 60.
std::vector<uint8_t> messages(bool header_garbage) {
  MsgFileBuilder b(2);
  for (int n = 10; n <= 15; ++n) b.add_message(n, n == 11 || n == 13 ? "10-01-91" : "01-05-92");
  std::vector<uint8_t> file = b.bytes();
  for (size_t i = 0; header_garbage && i < 128; ++i) file[i] = static_cast<uint8_t>(i * 37 + 11);
  return file;
}

class ExitCode : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCode, IsTheWorstOfTheRunsFailures) {
  const ExitCase& c = GetParam();
  PhaseFixture f(messages(c.header_garbage));
  UserFileBuilder users;
  users.add_user("ANNA BERG", 5, "01-02-92", 12).add_empty_slot();
  f.host.mem.add_file(kUsers, users.bytes());
  f.host.console = ScriptedConsole(c.input);
  if (c.host == Host::kArchiveTaken) f.host.mem.add_directory("/bbs/TENNISM.004");
  UnsyncedDirectories unsynced(f.host.faults);
  FileSystem& fs =
      c.host == Host::kUnsyncedDirectories ? static_cast<FileSystem&>(unsynced) : f.host.faults;
  Platform platform{fs, f.host.console, f.host.clock, f.host.alloc};
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), {"-m", kMsgPath});
  args.insert(args.end(), {"-report", kReport});
  EXPECT_EQ(run_program(platform, args), c.code);
  const std::string console = f.host.console.output();
  size_t at = 0;
  for (const std::string& alert : c.alerts) {
    at = console.find(alert, at);
    ASSERT_NE(at, std::string::npos) << alert << "\nin:\n" << console;
  }
  const std::string line = f.host.file_text(kReport);
  at = 0;
  std::vector<std::string> parts = c.record;
  parts.push_back("\"exit_code\":" + std::to_string(c.code) + "}\n");
  for (const std::string& part : parts) {
    at = line.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << "\nin:\n" << line;
  }
}

const std::string kNotDurable =
    "! /bbs/TENNISM.DEF replaced, but perhaps not yet safely on disk: fsync failed.\n";
const std::string kUsersNotDurable =
    "! /bbs/TENNISU.DEF replaced, but perhaps not yet safely on disk: fsync failed.\n";
const std::string kNoLog = "!Cannot open logfile /none/x.log: no such directory.\n";
const std::string kRewritten = "\"messages\":{\"outcome\":\"rewritten\",\"not_durable\":false,";

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitCode,
    testing::Values(
        ExitCase{"nothing_wrong", false, Host::kSound, {"-km", "60"}, "", 0, {}, {kRewritten}},
        ExitCase{"only_the_msg_file_not_durable",
                 false,
                 Host::kUnsyncedDirectories,
                 {"-km", "60"},
                 "",
                 3,
                 {kNotDurable},
                 {"\"messages\":{\"outcome\":\"rewritten\",\"not_durable\":true,"}},
        ExitCase{"both_files_not_durable",
                 false,
                 Host::kUnsyncedDirectories,
                 {"-km", "60", "-u", kUsers, "-ku", "90"},
                 "",
                 3,
                 {kNotDurable, kUsersNotDurable},
                 {"\"messages\":{\"outcome\":\"rewritten\",\"not_durable\":true,",
                  "\"users\":{\"outcome\":\"completed\",\"not_durable\":true,"}},
        ExitCase{"only_the_log_lost",
                 false,
                 Host::kSound,
                 {"-km", "60", "-l", "/none/x.log"},
                 "",
                 3,
                 {kNoLog},
                 {kRewritten}},
        ExitCase{"log_lost_with_nothing_to_do",
                 false,
                 Host::kSound,
                 {"-km", "32000", "-l", "/none/x.log"},
                 "",
                 3,
                 {kNoLog},
                 {"\"messages\":{\"outcome\":\"nothing_to_do\","}},
        ExitCase{"log_lost_then_an_inconsistent_header",
                 true,
                 Host::kSound,
                 {"-km", "60", "-l", "/none/x.log"},
                 "",
                 1,
                 {kNoLog, "! Inconsistent header info, repair with -FIX option\n"},
                 {"\"repair\":null,\"messages\":null,\"users\":null,"}},
        ExitCase{"archive_taken_and_users_held_back",
                 false,
                 Host::kArchiveTaken,
                 {"-km", "60", "-s", "-u", kUsers, "-ku", "90"},
                 "",
                 3,
                 {"! Error opening /bbs/TENNISM.004: is a directory.\n"},
                 {"\"messages\":{\"outcome\":\"stopped_short\",\"not_durable\":false,",
                  "\"users\":{\"outcome\":\"failed\","}},
        ExitCase{"not_repaired_for_want_of_an_answer",
                 true,
                 Host::kSound,
                 {"-fix"},
                 "",
                 3,
                 {"! Input ended before an answer, nothing repaired.\n"},
                 {"\"repair\":{\"outcome\":\"not_repaired\",\"why\":\"input_ended\",",
                  "\"header\":null,\"node_count\":null,"}},
        ExitCase{"repaired",
                 true,
                 Host::kSound,
                 {"-fix"},
                 "2\n10\n",
                 0,
                 {},
                 {"\"repair\":{\"outcome\":\"repaired\",\"why\":null,", "\"node_count\":2,"}}),
    RowName());

}  // namespace
}  // namespace pelkaro
