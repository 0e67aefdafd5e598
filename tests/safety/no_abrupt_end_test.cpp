// Two ways a run used to end abruptly, one row each, on the real program:
// memory that cannot be had (under a limit on the address space) and a
// signal during the rewrite in place. Each row gives the line the run must
// say or the signal it must still die of, its exit code, and shows that no
// file outside the conference's directory changed and that no message or
// user was lost: a failed run leaves the conference as it was, an
// interrupted rewrite in place leaves the complete result.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/program_trials.h"
#include "support/spawn_program.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
constexpr size_t kKB = 1024;

// Every file below `root`, by its path under it, but those under `skip`.
DirFiles tree(const fs::path& root, const std::string& skip) {
  DirFiles files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (name.rfind(skip, 0) == 0) continue;
    files[name] = entry.is_regular_file() ? read_bytes(entry.path()) : std::vector<uint8_t>{};
  }
  return files;
}

// A child's environment with `extra`, its clock started at the tests' noon.
std::vector<std::string> clocked_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = fixed_clock();
  env.insert(env.end(), extra.begin(), extra.end());
  return child_environment(env);
}

// The conference (400 messages, 60 users), and the neighbours outside it: a
// file beside its directory and another conference next to it.
DirFiles conference() {
  SampleMessageFile shape;
  shape.seed = 11;
  shape.messages = 400;
  shape.now_seconds = test_now();
  DirFiles files;
  files["TENNISM.DEF"] = make_sample_message_file(shape);
  int16_t highest = 1;
  for (int16_t n : sample_message_numbers(files["TENNISM.DEF"])) highest = std::max(highest, n);
  const std::time_t t = static_cast<std::time_t>(test_now());
  std::tm now = {};
  localtime_r(&t, &now);
  files["TENNISU.DEF"] = make_sample_users_file(
      11, 100, 60, highest, day_number(now.tm_year, now.tm_mon + 1, now.tm_mday));
  return files;
}

struct Trial {
  ScratchDir scratch;
  fs::path root, bbs, out, err;
  DirFiles start, outside;

  Trial() {
    root = scratch.path / "root";
    bbs = root / "bbs";
    out = scratch.path / "out";
    err = scratch.path / "err";
    start = conference();
    lay_out(root / "other", start);
    write_bytes(root / "PELKARO.LOG", {'o', 'l', 'd', '\r', '\n'});
    outside = tree(root, "bbs");
    lay_out(bbs, start);
  }
  std::vector<std::string> argv(const std::vector<std::string>& args) const {
    std::vector<std::string> v = {PELKARO_BINARY};
    for (std::string a : args) {
      const size_t at = a.find("{d}");
      if (at != std::string::npos) a.replace(at, 3, bbs.string());
      v.push_back(a);
    }
    return v;
  }
  // Runs `args` on the conference as it started, under `limit` bytes.
  int run_under(const std::vector<std::string>& args, size_t limit) {
    lay_out(bbs, start);
    const pid_t pid =
        spawn_program_with_memory_limit(argv(args), "/dev/null", out.string(), err.string(), limit);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  // Runs `args` on the conference as it started, with no limit and its
  // clock started at the tests' noon.
  int run(const std::vector<std::string>& args) {
    lay_out(bbs, start);
    const std::vector<std::string> env = clocked_environment({});
    const pid_t pid = spawn_program(argv(args), "/dev/null", out.string(), err.string(), &env);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  bool loaded() const { return !text_of(out).empty(); }
};

struct MemoryRow {
  const char* name;
  std::vector<std::string> args;
  int done;  // the exit code of a run with memory enough
  // Which limit: the least the program loads under, or the most under
  // which the run still falls short.
  bool least;
  std::string line;
};

std::vector<MemoryRow> memory_rows() {
  const std::string m = "{d}/TENNISM.DEF", u = "{d}/TENNISU.DEF";
  const std::vector<std::string> renumbering = {"-m", m,    "-km", "60", "-mm", "200",
                                                "-r", "-s", "-u",  u,    "-ku", "90"};
  std::vector<std::string> dry_run = renumbering;
  dry_run.insert(dry_run.begin(), "-n");
  const std::string short_of = "! ! Error allocating memory for ";
  return {
      {"a plain run with the least memory it loads with",
       {"-m", m, "-km", "60", "-u", u, "-ku", "90"},
       0,
       true,
       short_of},
      {"a plain run just short of memory",
       {"-m", m, "-km", "60", "-u", u, "-ku", "90"},
       0,
       false,
       short_of},
      {"-r -s -u just short of memory", renumbering, 0, false, short_of},
      {"-n just short of memory", dry_run, 0, false, short_of},
      {"-check just short of memory", {"-check", "-m", m, "-u", u}, 4, false, short_of},
  };
}

TEST(NoAbruptEnd, MemoryThatCannotBeHadGivesItsLineAndLeavesEveryFile) {
  if (PELKARO_UNDER_ASAN) {
    GTEST_SKIP() << "the sanitizer's own memory makes a limit on the address space meaningless";
  }
  for (const MemoryRow& row : memory_rows()) {
    SCOPED_TRACE(row.name);
    Trial t;
    ASSERT_EQ(t.run_under(row.args, RLIM_INFINITY), row.done) << text_of(t.err);
    // The limit, to 8 KB: between one that falls short and one that does not.
    size_t low = 2048 * kKB, high = 32768 * kKB;
    while (high - low > 8 * kKB) {
      const size_t mid = (low + high) / 2 / (8 * kKB) * (8 * kKB);
      const int code = t.run_under(row.args, mid);
      const bool below = row.least ? !t.loaded() : code != row.done;
      (below ? low : high) = mid;
    }
    // The layout of the address space varies from run to run: at the
    // boundary a run may land on either side of it. A few steps further
    // find one on the side wanted.
    size_t limit = row.least ? high : low;
    int code = t.run_under(row.args, limit);
    for (int step = 0; step < 16 && (row.least ? !t.loaded() : code == row.done); ++step) {
      limit = row.least ? limit + 8 * kKB : limit - 8 * kKB;
      code = t.run_under(row.args, limit);
    }
    const std::string what = "under " + std::to_string(limit / kKB) + " KB\nstdout:\n" +
                             text_of(t.out) + "\nstderr:\n" + text_of(t.err);
    ASSERT_TRUE(t.loaded()) << what;
    EXPECT_TRUE(code == 2 || code == 3) << what;
    // Where the layout leaves the reserve out of reach the run ends at once
    // (exit code 3); where it is had, a table is what cannot be had (2).
    const bool ended_at_once =
        text_of(t.err).find(
            "! ! Error allocating memory for the run: it ends here; files it had "
            "not replaced yet are left as they were.\n") != std::string::npos;
    if (ended_at_once) {
      EXPECT_EQ(code, 3) << what;
    }
    EXPECT_NE(text_of(t.err).find(row.line), std::string::npos) << what;
    EXPECT_EQ(files_in(t.bbs), t.start) << "a failed run changed the conference\n" << what;
    EXPECT_EQ(tree(t.root, "bbs"), t.outside) << "a file outside the conference changed\n" << what;
  }
}

TEST(NoAbruptEnd, ASignalDuringTheRewriteInPlaceWaitsForTheWholeFile) {
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // The message phase alone: a user pass after the rewrite would change
  // the HEADER again, and the signal ends the run before it.
  const std::vector<std::string> args = {"-m", "{d}/TENNISM.DEF", "-km", "60", "-r", "-pip"};
  Trial t;
  ASSERT_EQ(t.run(args), 0) << text_of(t.err);
  const DirFiles complete = files_in(t.bbs);
  ASSERT_NE(complete.at("TENNISM.DEF"), t.start.at("TENNISM.DEF"));

  // The changing calls of the run, and the rewrite's among them: the
  // middle one that changes the message file is where the signal comes.
  const fs::path calls_file = t.scratch.path / "calls";
  lay_out(t.bbs, t.start);
  std::vector<std::string> env =
      clocked_environment({"PELKARO_FAULT_REPORT=" + calls_file.string()});
  pid_t pid = spawn_program(t.argv(args), "/dev/null", "/dev/null", "/dev/null", &env);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  long calls = 0;
  std::ifstream(calls_file) >> calls;
  ASSERT_GT(calls, 20);

  struct SignalRow {
    int sig;
    const char* name;
  };
  for (const SignalRow& row :
       {SignalRow{SIGQUIT, "a quit (Ctrl-\\)"}, SignalRow{SIGUSR1, "a user signal"},
        SignalRow{SIGPIPE, "a closed standard output's SIGPIPE"},
        SignalRow{SIGTERM, "a termination"}}) {
    SCOPED_TRACE(row.name);
    // The first call at or after the middle that finds the file changed.
    bool sent_mid_rewrite = false;
    for (long at = calls / 2; at <= calls && !sent_mid_rewrite; ++at) {
      lay_out(t.bbs, t.start);
      env = clocked_environment(
          {"PELKARO_FAULT_MODE=stop", "PELKARO_FAULT_AT=" + std::to_string(at)});
      pid = spawn_program(t.argv(args), "/dev/null", t.out.string(), t.err.string(), &env);
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      sent_mid_rewrite = read_bytes(t.bbs / "TENNISM.DEF") != t.start.at("TENNISM.DEF");
      kill(pid, row.sig);
      kill(pid, SIGCONT);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!sent_mid_rewrite) continue;
      if (row.sig == SIGPIPE) {
        // Ignored for the whole run: a closed standard output is a write
        // error that the run reports at its end, not a reason to stop.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.sig)
            << "the signal was not acted on after the rewrite: status " << status;
      }
      const DirFiles after = files_in(t.bbs);
      // The complete result holds every message that the purge keeps.
      EXPECT_EQ(after.at("TENNISM.DEF"), complete.at("TENNISM.DEF")) << "cut short at call " << at;
      EXPECT_EQ(after.at("TENNISU.DEF"), t.start.at("TENNISU.DEF"));
      EXPECT_EQ(tree(t.root, "bbs"), t.outside) << "a file outside the conference changed";
    }
    EXPECT_TRUE(sent_mid_rewrite) << "no changing call from the middle on was in the rewrite";
  }
}

}  // namespace
}  // namespace pelkaro
