// Runs of the real program that overlap, and a board that writes while a run
// works.
//
// Overlapping runs: each trial lays out small conferences in a fresh
// directory, starts a mix of runs on them all at once and waits for every
// one. Each run must either do its work (exit code 0) or refuse (exit code 3
// with an "! " line on standard error), and afterwards:
//  - no temporary file ($$M, $$U) is left in the conference or work
//    directories;
//  - the data files (message file, users file, archive NAME.NNN) are byte for
//    byte what some one-after-another order of the runs that ended with exit
//    code 0 makes of the starting files. Those orders are run for real, one
//    run at a time, on the starting files in the same directory: a run that
//    said it did its work but whose result another run wrote over, a
//    temporary file taken over by another run, an archive that holds the same
//    messages twice all leave files that no order makes.
//
// A board writing while a run works: the preloaded library pauses the run at
// a named call once it has read the message file and begun to write (its
// first write to the temporary file, the archive, the new users file), the
// test appends a message to the message file there the way a board does, in
// place, and lets the run go on. The message must survive: either the run
// refused (exit code 3, the message file as the board left it) or the new
// message is in the run's result.
//
// Every run reads its clock from the preload library, started at the tests'
// fixed noon: the fixtures' dates and the day's archive name hold across
// midnight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/day_number.h"
#include "msgfile/decimal_field.h"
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
// The data files of a trial by their place under the trial's directory:
// "c0/TENNISM.DEF", "c0/TENNISU.DEF", "c0/TENNISM.355" (the archive).
using DataFiles = std::map<std::string, Bytes>;

constexpr int kTrialsPerMix = 50;
const char* const kConferenceDirs[] = {"c0", "c1"};

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The tests' fixed noon in local time: the day every run here takes as today.
std::tm local_now() {
  std::time_t t = static_cast<std::time_t>(test_now());
  std::tm tm = {};
  localtime_r(&t, &tm);
  return tm;
}

// A fresh, empty directory for one trial, removed with everything in it.
using TrialDir = ScratchDirectory;

// TENNISM.DEF, TENNISU.DEF and the archive TENNISM.NNN.
bool is_data_file_name(const std::string& name) {
  if (name == "TENNISM.DEF" || name == "TENNISU.DEF") return true;
  const std::string stem = "TENNISM.";
  return name.size() == stem.size() + 3 && name.rfind(stem, 0) == 0 &&
         std::all_of(name.begin() + stem.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool is_archive_name(const std::string& name) {
  return is_data_file_name(name) && name != "TENNISM.DEF" && name != "TENNISU.DEF";
}

DataFiles data_files(const fs::path& root, int conferences) {
  DataFiles files;
  for (int c = 0; c < conferences; ++c) {
    for (const auto& entry : fs::directory_iterator(root / kConferenceDirs[c])) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && is_data_file_name(name)) {
        files[std::string(kConferenceDirs[c]) + "/" + name] = read_bytes(entry.path());
      }
    }
  }
  return files;
}

// The temporary files ($$M, $$U) left in the conference and work directories.
std::vector<std::string> temporary_files_left(const fs::path& root, int conferences) {
  std::vector<std::string> left;
  std::vector<std::string> dirs(kConferenceDirs, kConferenceDirs + conferences);
  dirs.push_back("w");
  for (const std::string& dir : dirs) {
    for (const auto& entry : fs::directory_iterator(root / dir)) {
      const std::string name = entry.path().filename().string();
      if (name.find('$') != std::string::npos) left.push_back(dir + "/" + name);
    }
  }
  return left;
}

// Makes the conference directories hold exactly `files` (anything else in
// them, a lock file of an earlier run included, is removed) and empties the
// work directory.
void lay_out(const fs::path& root, int conferences, const DataFiles& files) {
  std::vector<std::string> dirs(kConferenceDirs, kConferenceDirs + conferences);
  dirs.push_back("w");
  for (const std::string& dir : dirs) {
    fs::remove_all(root / dir);
    fs::create_directories(root / dir);
  }
  for (const auto& [name, bytes] : files) write_bytes(root / name, bytes);
}

// A sample conference: `messages` messages dated up to 120 days back, some
// killed, and 60 users in 100 slots.
void add_conference(DataFiles& files, const std::string& dir, uint32_t seed, int messages) {
  SampleMessageFile shape;
  shape.seed = seed;
  shape.messages = messages;
  shape.max_age_days = 120;
  shape.now_seconds = test_now();
  Bytes msgs = make_sample_message_file(shape);
  int16_t highest = 1;
  for (int16_t n : sample_message_numbers(msgs)) highest = std::max(highest, n);
  const std::tm now = local_now();
  files[dir + "/TENNISU.DEF"] = make_sample_users_file(
      seed, 100, 60, highest, day_number(now.tm_year, now.tm_mon + 1, now.tm_mday));
  files[dir + "/TENNISM.DEF"] = std::move(msgs);
}

// "{c0}", "{c1}" and "{w}" in an argument become the trial's directories.
std::string expand(std::string arg, const fs::path& root) {
  for (const char* mark : {"{c0}", "{c1}", "{w}"}) {
    const std::string m = mark;
    const std::string dir = m.substr(1, m.size() - 2);
    for (size_t at; (at = arg.find(m)) != std::string::npos;) {
      arg.replace(at, m.size(), (root / dir).string());
    }
  }
  return arg;
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// A run of the real program: started, then waited for.
class ProgramRun {
 public:
  // Starts the program with `args` (placeholders expanded), standard input
  // /dev/null, standard output and standard error into `out_stem`.out/.err.
  ProgramRun(const std::vector<std::string>& args, const fs::path& root, const fs::path& out_stem,
             const std::vector<std::string>& env)
      : out_(out_stem.string() + ".out"), err_(out_stem.string() + ".err") {
    std::vector<std::string> argv = {PELKARO_BINARY};
    for (const std::string& a : args) argv.push_back(expand(a, root));
    pid_ = spawn_program(argv, "/dev/null", out_, err_, &env);
  }
  ~ProgramRun() {
    go_on();
    wait();
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0 || ended_; }
  pid_t pid() const { return pid_; }

  // Waits until the run has stopped itself at its pause (true) or has ended
  // (false).
  bool paused() {
    if (ended_ || pid_ <= 0) return false;
    int status = 0;
    if (wait_until_stopped(pid_, &status)) return true;
    take(status);
    return false;
  }
  void go_on() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  void wait() {
    if (ended_ || pid_ <= 0) return;
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) take(status);
  }

  // Exit code; -1 when it did not exit (a signal) or never started.
  int code() const { return code_; }
  int term_signal() const { return signal_; }
  const std::string& err() const { return err_text_; }
  const std::string& out() const { return out_text_; }

  // True when standard error holds a line beginning with "! ".
  bool alerted() const {
    std::istringstream lines(err_text_);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("! ", 0) == 0) return true;
    }
    return false;
  }

 private:
  void take(int status) {
    ended_ = true;
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    out_text_ = text_of(read_bytes(out_));
    err_text_ = text_of(read_bytes(err_));
  }

  std::string out_, err_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int code_ = -1;
  int signal_ = 0;
  std::string out_text_, err_text_;
};

// What the message file holds, in a few words: its records, the HEADER's
// next_free_record and the chain walked up to it.
std::string describe_message_file(const Bytes& file) {
  std::ostringstream text;
  const int32_t last = static_cast<int32_t>(whole_records(static_cast<int64_t>(file.size())));
  text << last << " records";
  if (last < 1) return text.str();
  Record rec;
  std::memcpy(rec.data(), file.data(), kRecordSize);
  const auto first = read_decimal_field(rec, kFirstMsgRecordField);
  const auto next_free = read_decimal_field(rec, kNextFreeRecordField);
  if (!first || !next_free)
    return text.str() + ", HEADER without first_msg_record/next_free_record";
  text << ", next_free_record " << *next_free;
  int messages = 0, active = 0;
  std::optional<int16_t> low, high;
  int32_t r = *first;
  while (r < *next_free && r <= last) {
    std::memcpy(rec.data(), file.data() + record_offset(r), kRecordSize);
    const auto blocks = chain_block_count(rec, r, last);
    if (!blocks) {
      text << ", chain broken at record " << r;
      break;
    }
    ++messages;
    active += is_active(rec);
    const int16_t n = read_decimal_field(rec, kMsgNumberField).value_or(0);
    if (!low) low = n;
    high = n;
    r += *blocks;
  }
  text << ", chain of " << messages << " messages (" << active << " active";
  if (low) text << ", numbers " << *low << " .. " << *high;
  text << ")";
  return text.str();
}

std::string describe(const std::string& name, const Bytes& bytes) {
  if (name.size() >= 11 && name.compare(name.size() - 11, 11, "TENNISM.DEF") == 0) {
    return describe_message_file(bytes);
  }
  if (is_archive_name(fs::path(name).filename().string())) {
    const long lines = std::count(bytes.begin(), bytes.end(), '\n');
    return std::to_string(bytes.size()) + " bytes, " + std::to_string(lines) + " lines";
  }
  return std::to_string(bytes.size()) + " bytes";
}

// ---------------------------------------------------------------------------
// Overlapping runs.

// A command line of a mix and how many runs of it a trial starts.
struct Line {
  std::vector<std::string> args;
  int fewest;
  int most;
};

struct Mix {
  const char* name;
  uint32_t seed;    // the trials' conferences and run counts come from it
  int conferences;  // 1: {c0}; 2: {c0} and {c1}
  std::vector<Line> lines;
};

void PrintTo(const Mix& mix, std::ostream* os) {
  *os << mix.name;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::vector<std::string> kPurge = {"-m", "{c0}/TENNISM.DEF", "-km", "60", "-mm", "100", "-r",
                                         "-s"};
const std::vector<std::string> kOtherPurge = {
    "-m", "{c1}/TENNISM.DEF", "-km", "60", "-mm", "100", "-r", "-s"};

const std::vector<Mix>& mixes() {
  static const std::vector<Mix> table = {
      {"identical", 101, 1, {{kPurge, 2, 8}}},
      {"identical_in_place", 202, 1, {{with(kPurge, {"-pip"}), 2, 8}}},
      {"two_conferences_one_work_directory",
       303,
       2,
       {{with(kPurge, {"-w", "{w}"}), 2, 4}, {with(kOtherPurge, {"-w", "{w}"}), 2, 4}}},
      {"user_pass_and_renumbering",
       404,
       1,
       {{{"-m", "{c0}/TENNISM.DEF", "-u", "{c0}/TENNISU.DEF", "-ku", "90"}, 1, 3},
        {{"-m", "{c0}/TENNISM.DEF", "-km", "60", "-r", "-u", "{c0}/TENNISU.DEF", "-ku", "90"},
         1,
         3}}},
      // Two limits, so that a result written over by a run that started from
      // the old file keeps the wrong number of messages.
      {"in_place_and_temporary_file",
       505,
       1,
       {{with(kPurge, {"-pip"}), 1, 3},
        {{"-m", "{c0}/TENNISM.DEF", "-km", "60", "-mm", "80", "-r", "-s"}, 1, 3}}},
  };
  return table;
}

// The results of the one-after-another orders of a set of runs, each run for
// real in the trial's directory on the files the runs before it left.
class Orders {
 public:
  Orders(const fs::path& root, const Mix& mix, DataFiles start)
      : root_(root), mix_(mix), start_(std::move(start)) {}

  // Every result reachable by running line i counts[i] times, in any order.
  const std::set<DataFiles>& results(const std::vector<int>& counts) {
    auto known = after_.find(counts);
    if (known != after_.end()) return known->second;
    std::set<DataFiles> reached;
    bool any = false;
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] == 0) continue;
      any = true;
      std::vector<int> before = counts;
      --before[i];
      for (const DataFiles& from : results(before))
        reached.insert(apply(static_cast<int>(i), from));
    }
    if (!any) reached.insert(start_);
    return after_[counts] = std::move(reached);
  }

  // Reference runs that did not end with exit code 0.
  const std::vector<std::string>& failures() const { return failures_; }
  int runs() const { return runs_; }

 private:
  DataFiles apply(int line, const DataFiles& from) {
    auto key = std::make_pair(line, from);
    auto known = applied_.find(key);
    if (known != applied_.end()) return known->second;
    lay_out(root_, mix_.conferences, from);
    ProgramRun run(mix_.lines[line].args, root_, root_ / "out" / "reference",
                   child_environment(fixed_clock()));
    run.wait();
    ++runs_;
    if (run.code() != 0) {
      failures_.push_back("one at a time, " + joined(mix_.lines[line].args) + " ended with " +
                          std::to_string(run.code()) + ": " + run.err());
    }
    DataFiles result = data_files(root_, mix_.conferences);
    applied_[key] = result;
    return result;
  }

  fs::path root_;
  const Mix& mix_;
  DataFiles start_;
  std::map<std::vector<int>, std::set<DataFiles>> after_;
  std::map<std::pair<int, DataFiles>, DataFiles> applied_;
  std::vector<std::string> failures_;
  int runs_ = 0;
};

// What the files after a trial hold against the orders' results, file by file.
std::string compare_with_orders(const DataFiles& now, const std::set<DataFiles>& orders) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : now) names.insert(name);
  for (const DataFiles& r : orders) {
    for (const auto& [name, bytes] : r) names.insert(name);
  }
  std::ostringstream text;
  for (const std::string& name : names) {
    const auto here = now.find(name);
    bool matches_one = false;
    std::set<std::string> theirs;
    for (const DataFiles& r : orders) {
      const auto there = r.find(name);
      if (there == r.end()) {
        theirs.insert("missing");
        matches_one |= here == now.end();
      } else {
        theirs.insert(describe(name, there->second));
        matches_one |= here != now.end() && here->second == there->second;
      }
    }
    text << "\n    " << name << (matches_one ? " (as in an order): " : " (as in no order): ")
         << (here == now.end() ? "missing" : describe(name, here->second));
    if (matches_one) continue;
    for (const std::string& t : theirs) text << "\n      an order leaves: " << t;
    const auto there = orders.empty() ? nullptr : &*orders.begin();
    if (here != now.end() && there && there->count(name)) {
      const Bytes& a = here->second;
      const Bytes& b = there->at(name);
      const auto at = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
      const size_t byte = static_cast<size_t>(at.first - a.begin());
      text << "\n      first difference from the first order's: byte " << byte;
      if (!is_archive_name(fs::path(name).filename().string())) {
        text << " (record " << byte / kRecordSize + 1 << ")";
      }
    }
  }
  return text.str();
}

class OverlappingRuns : public testing::TestWithParam<Mix> {};

TEST_P(OverlappingRuns, EndAsSomeOneAfterAnotherOrderOfTheRunsThatDidTheirWork) {
  const Mix& mix = GetParam();
  std::mt19937 rng(mix.seed);
  int failed_trials = 0, reported = 0, refusals = 0, runs_started = 0, one_at_a_time = 0;
  for (int trial = 0; trial < kTrialsPerMix; ++trial) {
    TrialDir dir;
    ASSERT_TRUE(dir.made()) << "no temporary directory";
    const fs::path& root = dir.path;
    DataFiles start;
    std::ostringstream shape;
    for (int c = 0; c < mix.conferences; ++c) {
      const int messages = 60 + static_cast<int>(rng() % 241);
      add_conference(start, kConferenceDirs[c], rng(), messages);
      shape << (c ? ", " : "") << kConferenceDirs[c] << ": " << messages << " messages";
    }
    lay_out(root, mix.conferences, start);
    fs::create_directories(root / "out");

    // Which line each run starts, in a shuffled order.
    std::vector<int> lines;
    for (size_t i = 0; i < mix.lines.size(); ++i) {
      const Line& line = mix.lines[i];
      const int count = line.fewest + static_cast<int>(rng() % (line.most - line.fewest + 1));
      lines.insert(lines.end(), count, static_cast<int>(i));
    }
    std::shuffle(lines.begin(), lines.end(), rng);

    // All started before any is waited for.
    std::vector<std::unique_ptr<ProgramRun>> runs;
    const std::vector<std::string> env = child_environment(fixed_clock());
    for (size_t r = 0; r < lines.size(); ++r) {
      runs.push_back(std::make_unique<ProgramRun>(mix.lines[lines[r]].args, root,
                                                  root / "out" / ("run" + std::to_string(r)), env));
    }
    for (auto& run : runs) run->wait();
    runs_started += static_cast<int>(runs.size());

    std::vector<std::string> problems;
    std::vector<int> succeeded(mix.lines.size(), 0);
    std::ostringstream summary;
    summary << mix.name << " trial " << trial << " (" << shape.str() << "); runs:";
    for (size_t r = 0; r < runs.size(); ++r) {
      const ProgramRun& run = *runs[r];
      const char letter = static_cast<char>('A' + lines[r]);
      summary << " " << letter << "=" << run.code();
      const std::string who = "run " + std::to_string(r) + " (" + letter + ")";
      if (!run.started()) {
        problems.push_back(who + " could not be started");
      } else if (run.code() == 0) {
        ++succeeded[lines[r]];
      } else if (run.code() == 3) {
        ++refusals;
        if (!run.alerted()) {
          problems.push_back(who + " ended with exit code 3 without an \"! \" line on stderr");
        }
      } else {
        problems.push_back(who + " ended with " +
                           (run.term_signal() ? "signal " + std::to_string(run.term_signal())
                                              : "exit code " + std::to_string(run.code())) +
                           "; stderr: " + run.err());
      }
    }
    for (size_t i = 0; i < mix.lines.size(); ++i) {
      summary << "\n  " << static_cast<char>('A' + i) << " = " << joined(mix.lines[i].args) << " ("
              << succeeded[i] << " ended with 0)";
    }
    for (auto& run : runs) {
      if (run->code() == 3) summary << "\n  refused: " << run->err().substr(0, 300);
    }
    SCOPED_TRACE(summary.str());

    for (const std::string& left : temporary_files_left(root, mix.conferences)) {
      problems.push_back("left behind: " + left);
    }
    const DataFiles now = data_files(root, mix.conferences);
    Orders orders(root, mix, start);
    const std::set<DataFiles>& reachable = orders.results(succeeded);
    one_at_a_time += orders.runs();
    for (const std::string& f : orders.failures()) problems.push_back(f);
    if (!reachable.count(now)) {
      problems.push_back("the data files are not what any one-after-another order of the " +
                         std::to_string(std::accumulate(succeeded.begin(), succeeded.end(), 0)) +
                         " runs that ended with exit code 0 makes (" +
                         std::to_string(reachable.size()) +
                         " different results):" + compare_with_orders(now, reachable));
    }

    if (problems.empty()) continue;
    ++failed_trials;
    if (++reported > 3) continue;  // the first few in full are enough to go on
    std::ostringstream text;
    for (const std::string& p : problems) text << "\n  " << p;
    ADD_FAILURE() << mix.name << " trial " << trial << ":" << text.str();
  }
  EXPECT_EQ(failed_trials, 0) << mix.name << ": " << failed_trials << " of " << kTrialsPerMix
                              << " trials ended in files no one-after-another order makes, or "
                                 "with a run that neither did its work nor refused cleanly";
  std::printf(
      "[ overlap  ] %s: %d trials, %d runs, %d refused, %d runs one at a time, %d trials failed\n",
      mix.name, kTrialsPerMix, runs_started, refusals, one_at_a_time, failed_trials);
  RecordProperty("trials_failed", failed_trials);
}

INSTANTIATE_TEST_SUITE_P(Mixes, OverlappingRuns, testing::ValuesIn(mixes()), RowName());

// ---------------------------------------------------------------------------
// A board appending a message while a run works.

struct WriterCase {
  const char* name;
  std::vector<std::string> args;
  // Where the run is paused for the board to write: the first call named
  // `call` on a path ending in `path` ("{archive}": the day's TENNISM.NNN).
  // By then the run has read the message file and begun to write.
  const char* call;
  std::string path;
  int messages;  // in the conference
};

void PrintTo(const WriterCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<WriterCase>& writer_cases() {
  static const std::vector<WriterCase> table = {
      {"temporary_file", kPurge, "write", "c0/TENNISM.$$M", 150},
      {"work_directory", with(kPurge, {"-w", "{w}"}), "write", "w/PELKARO.$$M", 150},
      // The in-place rewrite writes the archive first, before it writes over
      // any message.
      {"in_place", with(kPurge, {"-pip"}), "write", "{archive}", 60},
      {"renumbering_with_user_pass",
       {"-m", "{c0}/TENNISM.DEF", "-km", "60", "-r", "-u", "{c0}/TENNISU.DEF", "-ku", "90"},
       "write",
       "c0/TENNISM.$$M",
       150},
      {"user_pass",
       {"-m", "{c0}/TENNISM.DEF", "-u", "{c0}/TENNISU.DEF", "-ku", "90"},
       "write",
       "c0/TENNISU.$$U",
       150},
  };
  return table;
}

void put_text(Record& rec, int offset, const std::string& text, int length) {
  std::string padded = text.substr(0, static_cast<size_t>(length));
  padded.resize(static_cast<size_t>(length), ' ');
  std::memcpy(rec.data() + offset, padded.data(), padded.size());
}

// Appends one message (a header block of its own, block count 1, dated now)
// at the HEADER's next_free_record, as a board does: in place, then the
// HEADER's next_free_record, highest_msg_number and last_record. Returns the
// header block written, or no value (and why in *error) when it failed.
std::optional<Record> append_message(const fs::path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) {
    *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  Record header;
  std::optional<Record> written;
  if (pread(fd, header.data(), kRecordSize, 0) != kRecordSize) {
    *error = "cannot read the HEADER record";
  } else {
    const auto next_free = read_decimal_field(header, kNextFreeRecordField);
    const auto highest = read_decimal_field(header, kHighestMsgNumberField);
    const std::tm now = local_now();
    char time_text[32], date_text[32];
    std::snprintf(time_text, sizeof time_text, "%02d:%02d:%02d", now.tm_hour, now.tm_min,
                  now.tm_sec);
    std::snprintf(date_text, sizeof date_text, "%02d-%02d-%02d", now.tm_mon + 1, now.tm_mday,
                  now.tm_year % 100);
    Record msg;
    msg.fill(' ');
    put_decimal_field(msg, kMsgNumberField, static_cast<int16_t>(highest.value_or(0) + 1));
    put_text(msg, kFromNameAt, "LATE WRITER", kFromNameLength);
    put_text(msg, kToNameAt, "ALL", kToNameLength);
    put_text(msg, kMsgTimeAt, time_text, kMsgTimeLength);
    put_text(msg, kMsgDateAt, date_text, kMsgDateLength);
    put_text(msg, kSubjectAt, "Written during a purge", kSubjectLength);
    msg[kActiveMarkAt] = kActiveMark;
    put_decimal_field(msg, kBlockCountField, 1);
    if (!next_free) {
      *error = "the HEADER has no next_free_record";
    } else if (pwrite(fd, msg.data(), kRecordSize, record_offset(*next_free)) != kRecordSize) {
      *error = std::string("cannot write the message: ") + std::strerror(errno);
    } else {
      put_decimal_field(header, kNextFreeRecordField, static_cast<int16_t>(*next_free + 1));
      put_decimal_field(header, kHighestMsgNumberField,
                        static_cast<int16_t>(highest.value_or(0) + 1));
      const auto last = read_decimal_field(header, kLastRecordField);
      if (!last || *last < *next_free) put_decimal_field(header, kLastRecordField, *next_free);
      if (pwrite(fd, header.data(), kRecordSize, 0) != kRecordSize || fsync(fd) != 0) {
        *error = std::string("cannot write the HEADER record: ") + std::strerror(errno);
      } else {
        written = msg;
      }
    }
  }
  ::close(fd);
  return written;
}

// True when the message file's chain, walked from first_msg_record up to
// next_free_record, holds an active message whose header block is `msg` but
// for its number (a renumbering may have given it another).
bool chain_holds(const Bytes& file, const Record& msg) {
  const int32_t last = static_cast<int32_t>(whole_records(static_cast<int64_t>(file.size())));
  if (last < 1) return false;
  Record rec;
  std::memcpy(rec.data(), file.data(), kRecordSize);
  const auto first = read_decimal_field(rec, kFirstMsgRecordField);
  const auto next_free = read_decimal_field(rec, kNextFreeRecordField);
  if (!first || !next_free) return false;
  for (int32_t r = *first; r < *next_free && r <= last;) {
    std::memcpy(rec.data(), file.data() + record_offset(r), kRecordSize);
    const auto blocks = chain_block_count(rec, r, last);
    if (!blocks) return false;
    const auto number_end = kMsgNumberAt + kMsgNumberField.length;
    if (is_active(rec) && std::equal(rec.begin(), rec.begin() + kMsgNumberAt, msg.begin()) &&
        std::equal(rec.begin() + number_end, rec.end(), msg.begin() + number_end)) {
      return true;
    }
    r += *blocks;
  }
  return false;
}

class BoardWritesDuringARun : public testing::TestWithParam<WriterCase> {};

TEST_P(BoardWritesDuringARun, TheNewMessageIsKeptOrTheRunRefuses) {
  const WriterCase& c = GetParam();
  TrialDir dir;
  ASSERT_TRUE(dir.made()) << "no temporary directory";
  const fs::path& root = dir.path;
  DataFiles start;
  add_conference(start, "c0", 29, c.messages);
  lay_out(root, 1, start);
  fs::create_directories(root / "out");
  std::string pause_path = c.path;
  if (pause_path == "{archive}") {
    char name[32];
    std::snprintf(name, sizeof name, "c0/TENNISM.%03d", local_now().tm_yday);
    pause_path = name;
  }

  const fs::path note = root / "out" / "pause_note";
  ProgramRun run(c.args, root, root / "out" / "paused",
                 child_environment(paused_at(c.call, pause_path, 1, note.string())));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.paused()) << "the run ended (" << run.code() << ") without a " << c.call << " on "
                            << pause_path << "; stdout:\n"
                            << run.out() << "stderr:\n"
                            << run.err();
  // The note names the call and the file it was paused at: "write PATH 1".
  const std::string where = text_of(read_bytes(note)), tail = "/" + pause_path + " 1\n";
  ASSERT_EQ(where.rfind(std::string(c.call) + " /", 0), 0u) << where;
  ASSERT_TRUE(where.size() > tail.size() &&
              where.compare(where.size() - tail.size(), tail.size(), tail) == 0)
      << where;
  std::string error;
  const std::optional<Record> msg = append_message(root / "c0/TENNISM.DEF", &error);
  const Bytes as_the_board_left_it = read_bytes(root / "c0/TENNISM.DEF");
  run.go_on();
  ASSERT_TRUE(msg) << error;
  run.wait();

  SCOPED_TRACE(testing::Message() << c.name << ": " << joined(c.args) << " ended with "
                                  << run.code() << "; stderr: " << run.err());
  for (const std::string& left : temporary_files_left(root, 1)) {
    ADD_FAILURE() << "left behind: " << left;
  }
  const Bytes messages = read_bytes(root / "c0/TENNISM.DEF");
  if (run.code() == 3) {
    EXPECT_TRUE(run.alerted()) << "a refusal without an \"! \" line on stderr";
    EXPECT_EQ(messages, as_the_board_left_it)
        << "the run refused but changed the message file: " << describe_message_file(messages)
        << "; the board left " << describe_message_file(as_the_board_left_it);
    EXPECT_EQ(read_bytes(root / "c0/TENNISU.DEF"), start.at("c0/TENNISU.DEF"))
        << "the run refused but changed the users file";
  } else {
    ASSERT_EQ(run.code(), 0) << "neither done nor refused";
    EXPECT_TRUE(chain_holds(messages, *msg))
        << "the message written during the run is lost: the run left "
        << describe_message_file(messages) << "; the board had left "
        << describe_message_file(as_the_board_left_it);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardWritesDuringARun, testing::ValuesIn(writer_cases()),
                         RowName());

}  // namespace
}  // namespace pelkaro

namespace pelkaro {
namespace {

// An interrupt (Ctrl-C, a cron job's kill) while -pip writes over the
// message file: the rewrite finishes first, and the interrupt ends the run
// after it, so the file is the complete result, not a half-written chain.
TEST(InterruptDuringPackInPlace, WaitsUntilTheMessageFileIsWhole) {
  const std::vector<std::string> args = {"-m", "{c0}/TENNISM.DEF", "-km", "60", "-r", "-q", "-pip"};
  for (int signal_sent : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_sent));
    TrialDir clean_dir, dir;
    ASSERT_TRUE(clean_dir.made() && dir.made());
    DataFiles start;
    add_conference(start, "c0", 41, 150);
    lay_out(clean_dir.path, 1, start);
    lay_out(dir.path, 1, start);
    fs::create_directories(clean_dir.path / "out");
    fs::create_directories(dir.path / "out");
    {
      ProgramRun clean(args, clean_dir.path, clean_dir.path / "out" / "clean",
                       child_environment(fixed_clock()));
      clean.wait();
      ASSERT_EQ(clean.code(), 0) << clean.err();
    }
    const Bytes complete = read_bytes(clean_dir.path / "c0/TENNISM.DEF");
    ASSERT_NE(complete, start.at("c0/TENNISM.DEF"));

    // Paused before its third write over the message file, the rewrite is
    // under way: the file is neither the old one nor the result.
    ProgramRun run(args, dir.path, dir.path / "out" / "paused",
                   child_environment(paused_at("write", "c0/TENNISM.DEF", 3)));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.paused()) << "the rewrite made fewer than 3 writes: " << run.err();
    const Bytes halfway = read_bytes(dir.path / "c0/TENNISM.DEF");
    EXPECT_NE(halfway, start.at("c0/TENNISM.DEF")) << "the rewrite had not begun";
    EXPECT_NE(halfway, complete) << "the rewrite had ended";
    kill(run.pid(), signal_sent);
    run.go_on();
    run.wait();
    EXPECT_EQ(run.term_signal(), signal_sent) << "the interrupt is still acted on";
    EXPECT_EQ(read_bytes(dir.path / "c0/TENNISM.DEF"), complete)
        << "interrupted halfway: "
        << describe_message_file(read_bytes(dir.path / "c0/TENNISM.DEF"));
  }
}

}  // namespace
}  // namespace pelkaro
