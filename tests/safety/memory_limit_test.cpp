// The real program under a limit on its memory (`ulimit -v`), from a limit
// too small to load it up to one under which the run does all its work, for
// each kind of run. Whatever the limit:
//  - the program never dies of it: no signal, no abort (exit code 134);
//  - it ends with its own codes: 0, 2 or 3 (and 4 for -check), an Alert
//    line on standard error for each failure;
//  - a run that did not end with 0 (4 for -check) left every file of the
//    conference's directory as it was, byte for byte, and no run leaves a
//    temporary file behind.
// A limit under which even the system's loader cannot map the program or
// its first thread (exit code 127, not a byte of the program's output, or
// the loader's own crash just below that limit) is counted, not judged:
// none of the program ran.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/disk_files.h"
#include "support/program_trials.h"
#include "support/spawn_program.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Files = DirFiles;

constexpr size_t kKB = 1024;
constexpr size_t kHighest = 24 * 1024 * kKB;
constexpr size_t kStep = 8 * kKB;
// Limits in a row under which the run did all its work: the sweep has come
// to what the run needs.
constexpr int kEnoughInARow = 12;

// A conference of 400 messages (many of them old) and 60 users in 100 slots,
// or, `large`, a message file of 24000 records (3 MB): more than the
// memory under the lowest limits, so that a rewrite in place must copy it
// in many batches.
Files conference(bool large) {
  SampleMessageFile shape;
  shape.seed = 7;
  shape.messages = 400;
  if (large) shape.records = 24000;
  shape.now_seconds = test_now();
  Bytes msgs = make_sample_message_file(shape);
  int16_t highest = 1;
  for (int16_t n : sample_message_numbers(msgs)) highest = std::max(highest, n);
  const std::time_t t = static_cast<std::time_t>(test_now());
  std::tm now = {};
  localtime_r(&t, &now);
  Files files;
  files["TENNISU.DEF"] = make_sample_users_file(
      7, 100, 60, highest, day_number(now.tm_year, now.tm_mon + 1, now.tm_mday));
  files["TENNISM.DEF"] = std::move(msgs);
  return files;
}

struct RunKind {
  const char* name;
  std::vector<std::string> args;  // "{d}" stands for the conference's directory
  int done;                       // the exit code of a run that did all its work
  bool large = false;             // on the large conference
  // The first limit tried, or the lowest one above it at which the host
  // can start the program at all (lowest_startable).
  size_t lowest = 2048 * kKB;
  size_t at_least = 0;  // the sweep goes on at least up to here
};

std::vector<RunKind> run_kinds() {
  const std::string m = "{d}/TENNISM.DEF", u = "{d}/TENNISU.DEF";
  return {
      {"plain", {"-m", m, "-km", "60", "-mm", "200", "-u", u, "-ku", "90"}, 0},
      {"renumbering with archive and user pass",
       {"-m", m, "-km", "60", "-mm", "200", "-r", "-s", "-u", u, "-ku", "90"},
       0},
      {"dry run", {"-n", "-m", m, "-km", "60", "-mm", "200", "-r", "-s", "-u", u, "-ku", "90"}, 0},
      // The sample conference's HEADER says 0 users: the check finds that.
      {"check", {"-check", "-m", m, "-u", u}, 4},
      {"in place",
       {"-m", m, "-km", "60", "-mm", "200", "-r", "-s", "-pip", "-u", u, "-ku", "90"},
       0},
      // From where its tables fit to where the whole file fits in memory.
      {"in place, large",
       {"-m", m, "-km", "60", "-mm", "20000", "-r", "-s", "-pip", "-q"},
       0,
       true,
       4608 * kKB,
       5632 * kKB},
  };
}

struct Tally {
  int runs = 0;
  int not_loaded = 0;  // the loader could not map the program
  int died = 0;        // a signal or an abort
  std::map<int, int> codes;
};

std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  return line;
}

// The lowest limit, `from` or above, under which the host can start the
// program at all. Below it the kernel cannot map the program and kills it
// with SIGSEGV before its loader, let alone its own code, runs: that says
// nothing of the program, and where it lies moves with the binary's size.
// At and above it, the loader runs: a limit too low for the libraries ends
// in its exit code 127, which the sweep counts as not loaded.
size_t lowest_startable(size_t from, const fs::path& out, const fs::path& err) {
  for (size_t limit = from; limit <= kHighest; limit += kStep) {
    const pid_t pid =
        spawn_program_with_memory_limit({PELKARO_BINARY}, "/dev/null", out, err, limit);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return from;
    if (!WIFSIGNALED(status)) return limit;
  }
  return from;
}

TEST(MemoryLimit, NoRunDiesOfItAndAFailedRunChangesNothing) {
  if (PELKARO_UNDER_ASAN) {
    GTEST_SKIP() << "the sanitizer's own memory makes a limit on the address space meaningless";
  }
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const fs::path dir = scratch.path / "bbs";
  const fs::path out = scratch.path / "out", err = scratch.path / "err";
  std::ostringstream figures;

  for (const RunKind& kind : run_kinds()) {
    SCOPED_TRACE(kind.name);
    const Files start = conference(kind.large);
    std::vector<std::string> argv = {PELKARO_BINARY};
    for (std::string a : kind.args) {
      const size_t at = a.find("{d}");
      if (at != std::string::npos) a.replace(at, 3, dir.string());
      argv.push_back(a);
    }
    // What the run makes with all the memory it wants: a run under a
    // limit that says it did its work must have made the same.
    lay_out(dir, start);
    const pid_t unlimited =
        spawn_program_with_memory_limit(argv, "/dev/null", out, err, RLIM_INFINITY);
    int status = 0;
    ASSERT_EQ(waitpid(unlimited, &status, 0), unlimited);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kind.done) << text_of(err);
    const Files done = files_in(dir);

    Tally tally;
    int done_in_a_row = 0;
    const size_t lowest = lowest_startable(kind.lowest, out, err);
    size_t limit = lowest;
    for (; limit <= kHighest && (done_in_a_row < kEnoughInARow || limit <= kind.at_least);
         limit += kStep) {
      lay_out(dir, start);
      const pid_t pid = spawn_program_with_memory_limit(argv, "/dev/null", out, err, limit);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ++tally.runs;
      const std::string what = "under " + std::to_string(limit / kKB) + " KB: " + joined(argv) +
                               "\nstdout:\n" + text_of(out) + "\nstderr:\n" + text_of(err);
      // Just below the limit where it refuses to map the program, the loader
      // itself may crash halfway through mapping it: a segmentation fault
      // with not a byte of output, at the lowest limits of the sweep, before
      // any run got past the loader. None of the program ran.
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && tally.codes.empty() &&
          text_of(out).empty() && text_of(err).empty() && files_in(dir) == start) {
        ++tally.not_loaded;
        continue;
      }
      if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 134)) {
        ++tally.died;
        ADD_FAILURE() << "died: status " << status << " " << what;
        continue;
      }
      const int code = WEXITSTATUS(status);
      const Files after = files_in(dir);
      if (code == 127 && text_of(out).empty()) {
        ++tally.not_loaded;
        EXPECT_EQ(after, start) << what;
        continue;
      }
      ++tally.codes[code];
      done_in_a_row = code == kind.done ? done_in_a_row + 1 : 0;
      if (code == kind.done) {
        EXPECT_EQ(after, done) << "said it did its work, but made other files\n" << what;
        continue;
      }
      EXPECT_TRUE(code == 2 || code == 3) << what;
      EXPECT_NE(text_of(err).find("! "), std::string::npos) << "no Alert line\n" << what;
      for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(start.count(name)) << "left behind: " << name << "\n" << what;
      }
      for (const auto& [name, bytes] : start) {
        EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " changed\n" << what;
      }
    }
    EXPECT_GE(done_in_a_row, kEnoughInARow)
        << "no limit up to " << kHighest / kKB << " KB let the run do its work";
    figures << kind.name << ": limits " << lowest / kKB << " to " << (limit - kStep) / kKB
            << " KB in steps of " << kStep / kKB << " KB, " << tally.runs << " runs ("
            << tally.not_loaded << " not loaded), " << tally.died << " died; exit codes";
    for (const auto& [code, count] : tally.codes) figures << " " << code << ": " << count;
    figures << "\n";
  }
  RecordProperty("figures", figures.str());
  std::printf("%s", figures.str().c_str());
}

}  // namespace
}  // namespace pelkaro
