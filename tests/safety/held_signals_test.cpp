// Signals that would end the program while -pip writes over the message file:
// a quit (Ctrl-\), a user signal, SIGPIPE, a termination. The run is paused
// by the preloaded fault library at one changing call after another (it stops
// itself there), the test reads the message file as it stands, sends the
// signal and lets the run go on. Wherever it was paused, the message file
// afterwards is either the one the run started from (the signal came before
// the rewrite began) or the complete result of the rewrite, never a half-
// written chain; and a signal sent during the rewrite is still acted on once
// the file is whole. Every run's clock starts at the tests' fixed noon, so the
// messages the fixture dates from it age the same in each run, past midnight
// too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_conference.h"
#include "support/disk_files.h"
#include "support/program_trials.h"
#include "support/spawn_program.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> pack_in_place(const fs::path& msgs) {
  return {PELKARO_BINARY, "-m", msgs.string(), "-km", "60", "-r", "-q", "-pip"};
}

// A child's environment with `extra`, its clock started at the tests' noon.
std::vector<std::string> run_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = fixed_clock();
  env.insert(env.end(), extra.begin(), extra.end());
  return child_environment(env);
}

// The changing calls a whole run makes, counted by the preload library.
long changing_calls(const fs::path& dir, const Bytes& start) {
  write_bytes(dir / "TENNISM.DEF", start);
  const fs::path report = dir / "calls";
  const std::vector<std::string> env = run_environment({"PELKARO_FAULT_REPORT=" + report.string()});
  const pid_t pid = spawn_program(pack_in_place(dir / "TENNISM.DEF"), "/dev/null", "/dev/null",
                                  "/dev/null", &env);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  long calls = -1;
  std::ifstream(report) >> calls;
  return calls;
}

struct Trial {
  bool paused = false;  // the run stopped at the call
  bool paused_mid_rewrite = false;
  int status = 0;  // how it ended
  Bytes after;
};

// Runs -pip paused before changing call `at`, sends `sig` there, continues.
Trial signal_at(const fs::path& dir, const Bytes& start, long at, int sig) {
  Trial t;
  const fs::path msgs = dir / "TENNISM.DEF";
  write_bytes(msgs, start);
  const std::vector<std::string> env =
      run_environment({"PELKARO_FAULT_MODE=stop", "PELKARO_FAULT_AT=" + std::to_string(at)});
  const pid_t pid =
      spawn_program(pack_in_place(msgs), "/dev/null", "/dev/null", (dir / "err").string(), &env);
  if (pid < 0) return t;
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    t.paused = true;
    const Bytes now = read_bytes(msgs);
    t.paused_mid_rewrite = now != start;
    kill(pid, sig);
    kill(pid, SIGCONT);
    waitpid(pid, &status, 0);
  }
  t.status = status;
  t.after = read_bytes(msgs);
  return t;
}

TEST(SignalsDuringPackInPlace, WaitUntilTheMessageFileIsWholeAndAreActedOnAfter) {
  // A quit must not leave a core file behind in the test's directories.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  SampleMessageFile shape;
  shape.seed = 41;
  shape.messages = 120;
  shape.now_seconds = test_now();
  const Bytes start = make_sample_message_file(shape);

  write_bytes(dir.path / "TENNISM.DEF", start);
  const std::vector<std::string> env = run_environment({});
  const pid_t clean = spawn_program(pack_in_place(dir.path / "TENNISM.DEF"), "/dev/null",
                                    "/dev/null", "/dev/null", &env);
  int status = 0;
  ASSERT_EQ(waitpid(clean, &status, 0), clean);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Bytes complete = read_bytes(dir.path / "TENNISM.DEF");
  ASSERT_NE(complete, start) << "the run must change the file for the trials to mean anything";
  const long calls = changing_calls(dir.path, start);
  ASSERT_GT(calls, 20);
  RecordProperty("changing_calls", static_cast<int>(calls));

  for (int sig : {SIGQUIT, SIGUSR1, SIGPIPE, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    int mid_rewrite = 0;
    for (long at = 1; at <= calls; at += 3) {
      SCOPED_TRACE("paused before changing call " + std::to_string(at) + " of " +
                   std::to_string(calls));
      const Trial t = signal_at(dir.path, start, at, sig);
      ASSERT_TRUE(t.paused);
      if (sig == SIGPIPE) {
        // The program ignores it from its start: the run goes on to its end.
        ASSERT_TRUE(WIFEXITED(t.status) && WEXITSTATUS(t.status) == 0) << "status " << t.status;
      } else {
        ASSERT_TRUE(WIFSIGNALED(t.status)) << "the signal was not acted on: status " << t.status;
        EXPECT_EQ(WTERMSIG(t.status), sig);
      }
      if (t.paused_mid_rewrite) {
        ++mid_rewrite;
        EXPECT_EQ(t.after, complete) << "the rewrite was cut short";
      } else {
        EXPECT_TRUE(t.after == start || t.after == complete) << "a half-written message file";
      }
    }
    // Most of the run's changing calls are the rewrite's writes.
    EXPECT_GT(mid_rewrite, calls / 6);
    RecordProperty(std::string("mid_rewrite_") + strsignal(sig), mid_rewrite);
  }
}

}  // namespace
}  // namespace pelkaro
