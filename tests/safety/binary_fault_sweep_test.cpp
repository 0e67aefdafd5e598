// The fault sweep of the real binary. Each scenario is run once without a
// fault to learn its changing calls (writes, syncs, creates, closes of written
// files, renames, unlinks, chmods) and what a complete run leaves; then, for
// every k from 1 to the last of those calls, it is run again on fresh files
// with the k-th call failed with EIO, failed with ENOSPC (the disk staying
// full) and with the process killed before it. Afterwards:
//  - the message file and the users file are each byte for byte the original
//    or the complete result (with -pip the message file is written over by
//    design and is not held to this; with -fix the repair's own writes into
//    the HEADER and NODE records may stand, everything behind them is the
//    original or the complete result);
//  - a failed call ends the run with exit code 3;
//  - nothing is left but the data files, the archive and temporary files;
//  - the archive NAME.NNN, append-only text, is missing or holds the first
//    part of what the complete run appends, nothing else.
// The reads are swept the same way: every read failed with EIO (exit code 3,
// each file old or new) and every read cut short (the run as without it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "msgfile/records.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/case_names.h"
#include "support/disk_files.h"
#include "support/scratch_directory.h"
#include "support/spawn_program.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;  // "bbs/NAME" or "work/NAME" -> content

// Every file under the bbs and work directories of a sweep root.
Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const char* dir : {"bbs", "work"}) {
    for (const auto& entry : fs::directory_iterator(root / dir)) {
      tree[std::string(dir) + "/" + entry.path().filename().string()] = read_bytes(entry.path());
    }
  }
  return tree;
}

// TENNISM.NNN, the archive of the day.
bool is_archive_name(const std::string& name) {
  const std::string stem = "bbs/TENNISM.";
  return name.size() == stem.size() + 3 && name.rfind(stem, 0) == 0 &&
         std::isdigit(static_cast<unsigned char>(name.back()));
}

// A fresh, empty directory for one sweep, removed with everything in it.
using SweepRoot = ScratchDirectory;

// The conference every scenario starts from: 40 messages of which some are
// killed and some old, and 30 users in 45 slots.
struct Conference {
  Conference() {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    SampleMessageFile shape;
    shape.seed = 11;
    shape.messages = 40;
    shape.max_age_days = 120;
    shape.now_seconds = now;
    messages = make_sample_message_file(shape);
    std::vector<int16_t> numbers = sample_message_numbers(messages);
    int16_t highest = 1;
    for (int16_t n : numbers) highest = std::max(highest, n);
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm = {};
    gmtime_r(&t, &tm);
    users = make_sample_users_file(11, 45, 30, highest,
                                   day_number(tm.tm_year, tm.tm_mon + 1, tm.tm_mday));
  }
  Bytes messages;
  Bytes users;
};

struct Scenario {
  const char* name;
  std::vector<std::string> args;  // "{bbs}" and "{work}" stand for the directories
  std::string answers;            // standard input
  bool garbage_header = false;    // the run starts from a HEADER record of garbage
  bool msg_written_over = false;  // -pip: the message file is neither old nor new after a fault
  int repaired_records = 0;       // -fix: records at the front the repair may leave changed
  bool pair = false;              // the message and users files must move together
};

const Scenario kScenarios[] = {
    {"messages", {"-m", "{bbs}/TENNISM.DEF", "-km", "60", "-mm", "20", "-r", "-s"}, ""},
    {"pack_in_place",
     {"-m", "{bbs}/TENNISM.DEF", "-km", "60", "-mm", "20", "-r", "-s", "-pip"},
     "",
     false,
     true},
    {"work_directory",
     {"-m", "{bbs}/TENNISM.DEF", "-km", "60", "-mm", "20", "-r", "-s", "-w", "{work}"},
     ""},
    {"users",
     {"-m", "{bbs}/TENNISM.DEF", "-km", "60", "-r", "-u", "{bbs}/TENNISU.DEF", "-ku", "90"},
     "",
     false,
     false,
     0,
     true},
    {"repair", {"-m", "{bbs}/TENNISM.DEF", "-fix"}, "3\n10\n", true, false, 4},
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

enum class Mode { kCount, kEio, kEnospc, kKill, kReadEio, kReadShort };
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kEio:
      return "eio";
    case Mode::kEnospc:
      return "enospc";
    case Mode::kKill:
      return "kill";
    case Mode::kReadEio:
      return "read_eio";
    case Mode::kReadShort:
      return "read_short";
    default:
      return "count";
  }
}

struct Outcome {
  bool exited = false;
  int code = -1;
  bool killed = false;
  long calls = -1;  // from the library's report; -1 when there is none
  bool tripped = false;
  long reads = -1;  // reads of files and directories, from the same report
  std::string console;
};

class BinaryFaultSweep : public testing::TestWithParam<Scenario> {
 protected:
  // Lays out the starting files under `root`.
  void lay_out(const fs::path& root) const {
    fs::remove_all(root / "bbs");
    fs::remove_all(root / "work");
    fs::create_directories(root / "bbs");
    fs::create_directories(root / "work");
    Bytes msgs = conference_.messages;
    if (GetParam().garbage_header) {
      for (size_t i = 0; i < kRecordSize; ++i) msgs[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    write_bytes(root / "bbs/TENNISM.DEF", msgs);
    write_bytes(root / "bbs/TENNISU.DEF", conference_.users);
  }

  // Runs the program on the scenario with the library preloaded.
  Outcome run(const fs::path& root, Mode mode, long k) const {
    return spawn(root, GetParam().args, GetParam().answers, mode, k);
  }

  // The next run on the conference, which asks for no phase: it only takes
  // the files in hand (the users file named, so that it may finish them).
  Outcome run_next(const fs::path& root) const {
    return spawn(root, {"-m", "{bbs}/TENNISM.DEF", "-u", "{bbs}/TENNISU.DEF"}, "", Mode::kCount, 0);
  }

  Outcome spawn(const fs::path& root, const std::vector<std::string>& scenario_args,
                const std::string& answers, Mode mode, long k) const {
    std::vector<std::string> args = {PELKARO_BINARY};
    for (std::string a : scenario_args) {
      for (const auto& [mark, dir] : {std::pair{"{bbs}", "bbs"}, std::pair{"{work}", "work"}}) {
        size_t at = a.find(mark);
        if (at != std::string::npos) a.replace(at, std::string(mark).size(), (root / dir).string());
      }
      args.push_back(a);
    }
    const fs::path report = root / "report.txt";
    const fs::path input = root / "answers.txt";
    const fs::path output = root / "console.txt";
    fs::remove(report);
    write_bytes(input, Bytes(answers.begin(), answers.end()));

    std::vector<std::string> env = child_environment({});
    env.push_back(std::string("LD_PRELOAD=") + PELKARO_FAULT_PRELOAD);
    env.push_back("PELKARO_FAULT_REPORT=" + report.string());
    env.push_back("PELKARO_FAULT_MODE=" + std::string(mode_name(mode)));
    env.push_back("PELKARO_FAULT_AT=" + std::to_string(mode == Mode::kCount ? 0 : k));

    Outcome out;
    const pid_t pid = spawn_program(args, input.string(), output.string(), "/dev/null", &env);
    if (pid < 0) return out;
    int status = 0;
    waitpid(pid, &status, 0);
    out.exited = WIFEXITED(status);
    out.code = out.exited ? WEXITSTATUS(status) : -1;
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::ifstream in(report);
    int tripped = 0;
    if (in >> out.calls >> tripped >> out.reads) out.tripped = tripped != 0;
    Bytes console = read_bytes(output);
    out.console.assign(console.begin(), console.end());
    return out;
  }

  // What is wrong with the files a faulted run left, against the original
  // and the complete result; empty when nothing is.
  std::vector<std::string> problems(const Tree& start, const Tree& complete,
                                    const Tree& now) const {
    const Scenario& s = GetParam();
    std::vector<std::string> found;
    std::string complete_archive;
    for (const auto& [name, bytes] : complete) {
      if (is_archive_name(name)) {
        complete_archive = name;
      }
    }
    for (const auto& [name, bytes] : now) {
      if (name == "bbs/TENNISM.DEF") {
        const Bytes& old = start.at(name);
        if (bytes == old || bytes == complete.at(name) || s.msg_written_over) continue;
        const size_t front = static_cast<size_t>(s.repaired_records) * kRecordSize;
        if (front > 0 && bytes.size() == old.size() &&
            std::equal(bytes.begin() + front, bytes.end(), old.begin() + front)) {
          continue;
        }
        found.push_back("the message file is neither the original nor the complete result");
      } else if (name == "bbs/TENNISU.DEF") {
        if (bytes != start.at(name) && bytes != complete.at(name)) {
          found.push_back("the users file is neither the original nor the complete result");
        }
      } else if (name == complete_archive) {
        const Bytes& full = complete.at(name);
        if (bytes.size() > full.size() || !std::equal(bytes.begin(), bytes.end(), full.begin())) {
          found.push_back("the archive is not the first part of the complete one");
        }
      } else if (name != "bbs/TENNISM.$$M" && name != "bbs/TENNISU.$$U" &&
                 name != "bbs/TENNISM.$$I" && name != "bbs/TENNISM.$$J" &&
                 name != "work/PELKARO.$$M" && name != "work/PELKARO.$$U") {
        found.push_back("left behind: " + name);
      }
    }
    for (const char* data : {"bbs/TENNISM.DEF", "bbs/TENNISU.DEF"}) {
      if (!now.count(data)) found.push_back(std::string("missing: ") + data);
    }
    return found;
  }

  Conference conference_;
};

TEST_P(BinaryFaultSweep, EveryFailedOrKilledCallLeavesTheOldFilesOrTheNewOnes) {
  SweepRoot root;
  lay_out(root.path);
  const Tree start = tree_of(root.path);
  const Outcome clean = run(root.path, Mode::kCount, 0);
  ASSERT_TRUE(clean.exited) << clean.console;
  ASSERT_EQ(clean.code, 0) << clean.console;
  ASSERT_GT(clean.calls, 0) << "the preloaded library saw no changing call";
  const Tree complete = tree_of(root.path);
  for (const auto& [name, bytes] : complete) {
    EXPECT_EQ(name.find('$'), std::string::npos) << "a complete run left " << name;
  }
  ASSERT_NE(complete.at("bbs/TENNISM.DEF"), start.at("bbs/TENNISM.DEF"))
      << "the run changed nothing";

  int tried = 0, survived = 0, reported = 0;
  for (Mode mode : {Mode::kEio, Mode::kEnospc, Mode::kKill}) {
    for (long k = 1; k <= clean.calls; ++k) {
      lay_out(root.path);
      const Outcome out = run(root.path, mode, k);
      ++tried;
      std::vector<std::string> found = problems(start, complete, tree_of(root.path));
      if (GetParam().pair) {
        // The next run on the conference finishes, or drops, what this one
        // left between its two renames: the renumbered messages never stay
        // beside users whose pointers did not move.
        const Outcome next = run_next(root.path);
        const Tree after = tree_of(root.path);
        const bool msgs_new = after.at("bbs/TENNISM.DEF") == complete.at("bbs/TENNISM.DEF");
        const bool users_new = after.at("bbs/TENNISU.DEF") == complete.at("bbs/TENNISU.DEF");
        if (msgs_new != users_new) {
          found.push_back(std::string("after the next run the message file is ") +
                          (msgs_new ? "new" : "old") + " but the users file " +
                          (users_new ? "new" : "old") + "\n--- next run\n" + next.console);
        }
        if (after.count("bbs/TENNISM.$$I")) found.push_back("the next run left the record");
        if (after.count("bbs/TENNISM.$$J")) {
          found.push_back("the next run left the record a run died writing");
        }
      }
      if (mode == Mode::kKill) {
        if (!out.killed) found.push_back("the process was not killed");
      } else {
        if (!out.tripped) found.push_back("the fault was not injected");
        if (!out.exited || out.code != 3) {
          found.push_back("exit code " + std::to_string(out.code) + " after a failed call");
        }
      }
      if (found.empty()) {
        ++survived;
        continue;
      }
      if (++reported > 5) continue;  // the first few in full are enough to go on
      std::ostringstream text;
      for (const std::string& f : found) text << "\n  " << f;
      ADD_FAILURE() << GetParam().name << ": " << mode_name(mode) << " at call " << k << " of "
                    << clean.calls << ":" << text.str() << "\n--- console\n"
                    << out.console.substr(out.console.size() > 600 ? out.console.size() - 600 : 0);
    }
  }
  EXPECT_EQ(survived, tried);
  std::printf("[ sweep    ] %s: %ld changing calls, %d fault points tried, %d survived\n",
              GetParam().name, clean.calls, tried, survived);
  RecordProperty("fault_points_tried", tried);
  RecordProperty("fault_points_survived", survived);
}

// Every read of the run failed with EIO in turn, and every read cut short
// (which is no error: the program asks again for the rest). A failed read
// ends the run with exit code 3 and leaves each file the original or the
// complete result; a short read changes nothing at all.
TEST_P(BinaryFaultSweep, EveryFailedOrShortReadLeavesTheOldFilesOrTheNewOnes) {
  SweepRoot root;
  lay_out(root.path);
  const Tree start = tree_of(root.path);
  const Outcome clean = run(root.path, Mode::kCount, 0);
  ASSERT_EQ(clean.code, 0) << clean.console;
  ASSERT_GT(clean.reads, 0) << "the preloaded library saw no read";
  const Tree complete = tree_of(root.path);
  int tried = 0, survived = 0, reported = 0;
  for (Mode mode : {Mode::kReadEio, Mode::kReadShort}) {
    for (long k = 1; k <= clean.reads; ++k) {
      lay_out(root.path);
      const Outcome out = run(root.path, mode, k);
      ++tried;
      const Tree now = tree_of(root.path);
      std::vector<std::string> found = problems(start, complete, now);
      if (!out.tripped) found.push_back("the fault was not injected");
      if (mode == Mode::kReadShort) {
        if (out.code != 0) found.push_back("exit code " + std::to_string(out.code));
        if (now != complete) found.push_back("the files differ from a run without the fault");
      } else if (out.code != 3) {
        found.push_back("exit code " + std::to_string(out.code) + " after a failed read");
      }
      if (found.empty()) {
        ++survived;
        continue;
      }
      if (++reported > 5) continue;
      std::ostringstream text;
      for (const std::string& f : found) text << "\n  " << f;
      ADD_FAILURE() << GetParam().name << ": " << mode_name(mode) << " at read " << k << " of "
                    << clean.reads << ":" << text.str() << "\n--- console\n"
                    << out.console.substr(out.console.size() > 600 ? out.console.size() - 600 : 0);
    }
  }
  EXPECT_EQ(survived, tried);
  std::printf("[ sweep    ] %s: %ld reads, %d read fault points tried, %d survived\n",
              GetParam().name, clean.reads, tried, survived);
}

// The same line as a dry run, with a log asked for: the program makes not
// one changing call, and the files are as they were, with no log beside them.
TEST_P(BinaryFaultSweep, ADryRunOfTheSameLineMakesNoChangingCall) {
  SweepRoot root;
  lay_out(root.path);
  const Tree start = tree_of(root.path);
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"-n", "-l", "{work}/PELKARO.LOG"});
  const Outcome dry = spawn(root.path, args, GetParam().answers, Mode::kCount, 0);
  ASSERT_TRUE(dry.exited) << dry.console;
  EXPECT_EQ(dry.code, 0) << dry.console;
  EXPECT_EQ(dry.calls, 0) << dry.console;
  EXPECT_TRUE(tree_of(root.path) == start) << "a file was created, changed or removed";
  EXPECT_NE(dry.console.find("the log " + (root.path / "work/PELKARO.LOG").string() +
                             " was not written."),
            std::string::npos)
      << dry.console;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BinaryFaultSweep, testing::ValuesIn(kScenarios), RowName());

}  // namespace
}  // namespace pelkaro
