// bench_runs: times whole runs of the program on conferences at the limits of
// the file format against the least durable work those runs need, and
// against each other, and prints ratios beside their targets.
//
//   bench_runs [--quick] [--all PELKARO_ALL] PELKARO MAKE_CONFERENCE DURABLE_FLOOR WORK_DIR
//              [PAIRS]
//
// Conferences are generated into WORK_DIR: a message file of 32767 records;
// users files of 32766 slots with 20000 users, with ordinary names, with
// names that make long probe sequences (hostile) and with names that all
// share one probe sequence (clustered); the ordinary one again with every
// user's last-read pointer at the oldest message, and stored under names in
// small letters (asked for in capitals) alone and among 400 sibling files;
// for the size sweep message files of 1k, 4k, 16k and 32k records and users
// files of as many slots; with --all, a board of 200 small conferences for
// PELKARO_ALL against a bare xargs -P.
//
// Every row times two commands in PAIRS pairs (default 15), one after the
// other, the order turning round from pair to pair, with every input restored
// beforehand (untimed), and prints the median, minimum and maximum of the
// ratio of the two times (wall time, or processor time where the row says
// so). Ratios, not absolute times, are what carries over between machines,
// and alternating pairs keep a busy machine's noise in both halves alike.
// --quick: 3 pairs unless PAIRS is given, no size sweep, 50 conferences.
//
// A row for another command line on the same files is a few lines in
// table_rows(): a `Row` of a label, the run, what it is held against (a
// floor, or another run) and its target, if it has one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // the child's processor time, user and system
  long peak_kb = 0;        // the child's peak resident memory
  int exit_code = 0;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_runs: %s\n", what.c_str());
  std::exit(1);
}

std::string joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  return line;
}

// Runs one command with standard output sent to `out`, standard error to
// `err` and no standard input, and returns what it took and its exit code.
Outcome spawn_any(const std::vector<std::string>& argv, const std::string& out,
                  const std::string& err = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);  // or the child's freopen writes out the parent's buffered lines again
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    std::FILE* in = std::freopen("/dev/null", "r", stdin);
    std::FILE* to = std::freopen(out.c_str(), "w", stdout);
    std::FILE* errors = std::freopen(err.c_str(), "w", stderr);
    if (!in || !to || !errors) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) fail("wait failed");
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  o.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status)) fail("killed (status " + std::to_string(status) + "): " + joined(argv));
  o.exit_code = WEXITSTATUS(status);
  return o;
}

// The same, where an exit code other than 0 (or `also_fine`) stops the benchmark.
Outcome spawn(const std::vector<std::string>& argv, const std::string& out,
              const std::string& err = "/dev/null", int also_fine = 0) {
  Outcome o = spawn_any(argv, out, err);
  if (o.exit_code != 0 && o.exit_code != also_fine) {
    fail("exit code " + std::to_string(o.exit_code) + ": " + joined(argv) + "(see " + err + ")");
  }
  return o;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One conference directory: the generated files kept as *.SRC and restored
// under their data file names before every run, so that each run starts
// from the same bytes; files named sib* (siblings) stay as they are.
struct Conference {
  std::string dir;
  int records = 0;  // of the message file
  int slots = 0;    // of the users file, 0 without one
  std::string msg_name = "TENNISM.DEF", usr_name = "TENNISU.DEF";  // as stored
  std::string ask_msg = "TENNISM.DEF", ask_usr = "TENNISU.DEF";    // as named to the program

  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string msg() const { return path(ask_msg); }
  std::string usr() const { return path(ask_usr); }

  void restore() const {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name != "TENNISM.SRC" && name != "TENNISU.SRC" && name.rfind("sib", 0) != 0) {
        fs::remove(entry.path());
      }
    }
    fs::copy_file(path("TENNISM.SRC"), path(msg_name));
    if (slots > 0) fs::copy_file(path("TENNISU.SRC"), path(usr_name));
  }

  std::string log() const { return read_file(path("PELKARO.LOG")); }
  long kb(const char* name) const { return static_cast<long>(fs::file_size(path(name)) / 1024); }
};

// Users on a users file: as many, for its size, as 20000 on 32766 slots.
int users_for(int slots) {
  return static_cast<int>(int64_t{slots} * 20000 / 32766);
}

Conference generate(const std::string& make_conference, const std::string& dir, int records,
                    int slots, const char* names) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> argv = {make_conference,        dir, "--seed", "7", "--records",
                                   std::to_string(records)};
  if (slots > 0) {
    argv.insert(argv.end(), {"--users", std::to_string(users_for(slots)), "--slots",
                             std::to_string(slots), "--names", names});
  }
  spawn(argv, dir + "/generator.txt");
  Conference c{dir, records, slots};
  fs::rename(c.path("TENNISM.DEF"), c.path("TENNISM.SRC"));
  if (slots > 0) fs::rename(c.path("TENNISU.DEF"), c.path("TENNISU.SRC"));
  return c;
}

// A copy of `from`'s files in `dir`, to be changed by the caller.
Conference copy_of(const Conference& from, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(from.path("TENNISM.SRC"), dir + "/TENNISM.SRC");
  fs::copy_file(from.path("TENNISU.SRC"), dir + "/TENNISU.SRC");
  Conference c = from;
  c.dir = dir;
  return c;
}

// Every user's last-read pointer (16 bits, little-endian, at byte 50 of the
// 128-byte record) set to 1, the oldest message: users who have not read for
// a long time. Blank records (a blank or NUL first byte) and NEWUSER
// placeholders keep theirs.
void make_pointers_old(const Conference& c) {
  std::string file = read_file(c.path("TENNISU.SRC"));
  for (size_t at = 0; at + 128 <= file.size(); at += 128) {
    if (file[at] == ' ' || file[at] == '\0' || file.compare(at, 7, "NEWUSER") == 0) continue;
    file[at + 50] = 1;
    file[at + 51] = 0;
  }
  std::ofstream(c.path("TENNISU.SRC"), std::ios::binary | std::ios::trunc) << file;
}

// The files stored under names in small letters and asked for in capitals,
// so that the program finds them only through a listing of the directory;
// with `siblings`, that many other files (two per conference of a board)
// beside them.
void store_in_small_letters(Conference* c, int siblings) {
  c->msg_name = "tennism.def";
  c->usr_name = "tennisu.def";
  for (int n = 0; n < siblings; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "sib%03d%c.def", n / 2, n % 2 ? 'u' : 'm');
    std::ofstream(c->path(name), std::ios::binary) << std::string(128, ' ');
  }
}

// Something timed: how its inputs are restored (untimed), and the commands
// that run one after the other, their times added.
struct Step {
  std::function<void()> restore;
  std::string dir;  // where the console and error texts go
  std::vector<std::vector<std::string>> commands;
  int also_fine = 0;  // an exit code besides 0 that is no failure: 4 for -check's findings
  Outcome run() const {
    restore();
    Outcome total;
    for (const auto& argv : commands) {
      Outcome o = spawn(argv, dir + "/console.txt", dir + "/errors.txt", also_fine);
      total.seconds += o.seconds;
      total.cpu_seconds += o.cpu_seconds;
      total.peak_kb = std::max(total.peak_kb, o.peak_kb);
    }
    return total;
  }
};

Step on(const Conference& c, std::vector<std::string> argv, int also_fine = 0) {
  return Step{[&c] { c.restore(); }, c.dir, {std::move(argv)}, also_fine};
}

enum class Measure { kWall, kProcessor };

// One line of the table: `a` timed against `b`.
struct Row {
  Row(std::string l, Step run, Step against, double most = 0, Measure m = Measure::kWall)
      : label(std::move(l)), a(std::move(run)), b(std::move(against)), target(most), measure(m) {}
  std::string label;
  Step a, b;
  double target;  // the highest median ratio that meets it; 0: no target
  Measure measure;
  std::vector<double> ratios;
  std::vector<double> a_seconds, b_seconds;
  long peak_a = 0, peak_b = 0;
};

void time_pair(int round, Row* row) {
  Outcome ta, tb;
  if (round % 2 == 0) {
    ta = row->a.run();
    tb = row->b.run();
  } else {
    tb = row->b.run();
    ta = row->a.run();
  }
  const bool cpu = row->measure == Measure::kProcessor;
  row->ratios.push_back(cpu ? ta.cpu_seconds / tb.cpu_seconds : ta.seconds / tb.seconds);
  row->a_seconds.push_back(ta.seconds);
  row->b_seconds.push_back(tb.seconds);
  row->peak_a = std::max(row->peak_a, ta.peak_kb);
  row->peak_b = std::max(row->peak_b, tb.peak_kb);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The text after the last occurrence of `key` in `log`, up to the line end.
std::string summary_line(const std::string& log, const std::string& key) {
  size_t at = log.rfind(key);
  if (at == std::string::npos) fail("no \"" + key + "\" line in the log");
  return log.substr(at, log.find('\r', at) - at);
}

// Whether the program's usage screen names `option`.
bool usage_names(const std::string& pelkaro, const std::string& out, const std::string& option) {
  spawn({pelkaro, "--help"}, out);
  return read_file(out).find(option) != std::string::npos;
}

struct Tally {
  int targets = 0, met = 0;
  const char* mark(bool ok) {
    ++targets;
    met += ok;
    return ok ? "met" : "NOT MET";
  }
};

// The sizes of the files a run leaves: its message file, its users file and
// its archive (a new file TENNISM.* beside them), as decimal texts for the floor.
struct Leaves {
  std::string msg, usr, archive = "0";
};

Leaves what_it_leaves(const Conference& c, const Step& run) {
  run.run();
  Leaves left;
  left.msg = std::to_string(fs::file_size(c.path(c.msg_name)));
  if (c.slots > 0) left.usr = std::to_string(fs::file_size(c.path(c.usr_name)));
  for (const auto& entry : fs::directory_iterator(c.dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("TENNISM.", 0) == 0 && name != "TENNISM.DEF" && name != "TENNISM.SRC") {
      left.archive = std::to_string(fs::file_size(entry.path()));
    }
  }
  return left;
}

}  // namespace

namespace {

struct Setup {
  std::string pelkaro, make_conference, floor, work, pelkaro_all;
  int pairs = 15;
  bool quick = false;
};

// The command lines. A message run removes about 20 % of the messages and
// renumbers (with -s it also archives them); a user run rebuilds the users
// file beside the message file, which it reads but does not rewrite; the
// nightly line does both at once, with an archive and a log and nothing on
// the console.
struct Lines {
  const Setup& s;

  std::vector<std::string> with(std::vector<std::string> a, std::vector<std::string> extra) const {
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::vector<std::string> logged(const Conference& c, std::vector<std::string> more = {}) const {
    return with(more, {"-l", c.path("PELKARO.LOG")});
  }
  Step message_run(const Conference& c, std::vector<std::string> extra) const {
    return on(c, with({s.pelkaro, "-m", c.msg(), "-km", "96", "-mm", "32000", "-r"}, extra));
  }
  Step user_run(const Conference& c, std::vector<std::string> extra) const {
    return on(c, with({s.pelkaro, "-m", c.msg(), "-u", c.usr(), "-ku", "90", "-xu", "10"}, extra));
  }
  Step nightly(const Conference& c, std::vector<std::string> extra = {}) const {
    return on(c, with({s.pelkaro, "-m", c.msg(), "-km", "400", "-mm", "7000", "-r", "-s", "-u",
                       c.usr(), "-ku", "200", "-q", "-l", c.path("PELKARO.LOG")},
                      extra));
  }
  // The health check of both files; the generated files hold findings (the
  // HEADER's user count among them), so exit code 4 is no failure.
  Step check(const Conference& c) const {
    return on(c, {s.pelkaro, "-check", "-m", c.msg(), "-u", c.usr()}, 4);
  }
  // The floors, each with the sizes of the files the run it stands for leaves.
  Step message_floor(const Conference& c, const Leaves& left, bool archive = false) const {
    std::vector<std::string> a = {s.floor};
    if (archive) a = with(a, {"--archive", c.path("TENNISM.ARC"), left.archive});
    return on(c, with(a, {c.msg(), left.msg}));
  }
  Step user_floor(const Conference& c, const Leaves& left) const {
    return on(c, {s.floor, "--header", c.msg(), c.usr(), left.usr});
  }
  Step nightly_floor(const Conference& c, const Leaves& left) const {
    return on(c, {s.floor, "--archive", c.path("TENNISM.ARC"), left.archive, c.msg(), left.msg,
                  c.usr(), left.usr});
  }
};

}  // namespace

namespace {

// A board for pelkaro-all: `count` small conferences under DIR/pristine,
// copied to DIR/run before every timing, and a list of one nightly line per
// conference, with the paths into DIR/run.
struct Board {
  std::string dir;
  int count = 0;
  std::string list() const { return dir + "/run/board.list"; }
  void restore() const {
    fs::remove_all(dir + "/run");
    fs::copy(dir + "/pristine", dir + "/run", fs::copy_options::recursive);
    sync();  // the copies written out before the timing, not during it
  }
};

Board make_board(const Setup& s, int count) {
  Board b{s.work + "/board", count};
  fs::remove_all(b.dir);
  fs::create_directories(b.dir + "/pristine");
  std::ofstream list(b.dir + "/pristine/board.list");
  for (int k = 1; k <= count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "c%03d", k);
    const std::string at = b.dir + "/pristine/" + name;
    fs::create_directories(at);
    spawn({s.make_conference, at, "--seed", std::to_string(k), "--messages", "1000", "--users",
           "500", "--slots", "800"},
          b.dir + "/generator.txt");
    const std::string run = b.dir + "/run/" + name;
    list << "-q -m " << run << "/tennism.def -km 60 -mm 200 -r -s -u " << run
         << "/tennisu.def -ku 90\n";
  }
  return b;
}

Row board_row(const Setup& s, const Board& b) {
  const std::string jobs = "15";
  auto restore = [&b] { b.restore(); };
  Step all{restore, b.dir, {{s.pelkaro_all, "-j", jobs, b.list()}}};
  Step xargs{restore, b.dir, {{"xargs", "-a", b.list(), "-P", jobs, "-L", "1", s.pelkaro}}};
  return Row("pelkaro-all -j 15 / xargs -P 15 (" + std::to_string(b.count) + " lines)", all, xargs,
             1.05);
}

// A row whose option the program may not know yet: tried once on the
// nightly line; a program that refuses it (or fails) gets a line instead.
void row_if_known(const Lines& l, const Conference& c, const std::vector<std::string>& option,
                  double target, std::vector<Row>* rows, std::vector<std::string>* skipped) {
  const std::string label = "nightly line, " + option[0] + " / nightly line";
  Step with = l.nightly(c, option);
  c.restore();
  const Outcome o = spawn_any(with.commands[0], c.path("console.txt"), c.path("errors.txt"));
  if (o.exit_code == 0) {
    rows->push_back(Row(label, with, l.nightly(c), target));
  } else if (o.exit_code == 2) {
    skipped->push_back(label + ": skipped, the program refuses " + option[0] + " (exit 2)");
  } else {
    skipped->push_back(label + ": skipped, the line with " + option[0] + " ended with exit " +
                       std::to_string(o.exit_code));
  }
}

}  // namespace

namespace {

constexpr int kLargest = 32767;
constexpr int kSizes[] = {1024, 4096, 16384, kLargest};

// The conferences of the table, generated once; rows point into them.
struct Conferences {
  Conference msg, usr, hostile, clustered, old_pointers, alone, among;
  std::vector<Conference> sized;  // per size: messages, users, clustered users
};

void generate_all(const Setup& s, Conferences* c) {
  c->msg = generate(s.make_conference, s.work + "/msg", kLargest, 0, "");
  c->usr = generate(s.make_conference, s.work + "/usr", kLargest, 32766, "ordinary");
  c->hostile = generate(s.make_conference, s.work + "/hostile", kLargest, 32766, "hostile");
  c->clustered = generate(s.make_conference, s.work + "/clustered", kLargest, 32766, "clustered");
  c->old_pointers = copy_of(c->usr, s.work + "/old");
  make_pointers_old(c->old_pointers);
  c->alone = copy_of(c->usr, s.work + "/alone");
  store_in_small_letters(&c->alone, 0);
  c->among = copy_of(c->usr, s.work + "/among");
  store_in_small_letters(&c->among, 400);
  if (s.quick) return;
  c->sized.reserve(3 * 4);
  for (int size : kSizes) {
    const int slots = std::min(size, 32766);
    const std::string at = s.work + "/size" + std::to_string(size);
    c->sized.push_back(generate(s.make_conference, at + "m", size, 0, ""));
    c->sized.push_back(generate(s.make_conference, at + "u", 1024, slots, "ordinary"));
    c->sized.push_back(generate(s.make_conference, at + "c", 1024, slots, "clustered"));
  }
}

// The rows of the table. The first ones are those of the targets set for the
// nightly line; the rest time what the earlier work was held to.
std::vector<Row> table_rows(const Lines& l, const Conferences& c) {
  const Leaves message = what_it_leaves(c.msg, l.message_run(c.msg, l.logged(c.msg, {"-q"})));
  const Leaves archived =
      what_it_leaves(c.msg, l.message_run(c.msg, l.logged(c.msg, {"-s", "-q"})));
  const Leaves user = what_it_leaves(c.usr, l.user_run(c.usr, l.logged(c.usr, {"-q"})));
  const Leaves nightly = what_it_leaves(c.usr, l.nightly(c.usr));
  const Conference& m = c.msg;
  const Conference& u = c.usr;
  return {
      {"nightly line / its floor", l.nightly(u), l.nightly_floor(u, nightly), 1.3},
      {"message run, -q / its floor", l.message_run(m, l.logged(m, {"-q"})),
       l.message_floor(m, message), 1.15},
      {"user run, -q / its floor", l.user_run(u, l.logged(u, {"-q"})), l.user_floor(u, user), 1.25},
      {"nightly line: old pointers / spread ones", l.nightly(c.old_pointers), l.nightly(u), 1.2},
      {"nightly line: among 400 siblings / alone", l.nightly(c.among), l.nightly(c.alone), 1.1},
      {"message run / its floor", l.message_run(m, l.logged(m)), l.message_floor(m, message)},
      {"user run / its floor", l.user_run(u, l.logged(u)), l.user_floor(u, user)},
      {"message run, -s / its floor with archive", l.message_run(m, l.logged(m, {"-s"})),
       l.message_floor(m, archived, true)},
      {"clustered names / ordinary names (user runs)",
       l.user_run(c.clustered, l.logged(c.clustered)), l.user_run(u, l.logged(u)), 1.3},
      {"hostile names / ordinary names (user runs)", l.user_run(c.hostile, l.logged(c.hostile)),
       l.user_run(u, l.logged(u)), 2.0},
      {"user run, -l / without a log", l.user_run(u, l.logged(u)), l.user_run(u, {})},
      {"user run, console to a file / with -q", l.user_run(u, l.logged(u)),
       l.user_run(u, l.logged(u, {"-q"}))},
      {"message run, console to a file / with -q", l.message_run(m, l.logged(m)),
       l.message_run(m, l.logged(m, {"-q"}))},
  };
}

// Rows for options an older build (timed for a before table) or today's
// program may not have.
void optional_rows(const Setup& s, const Lines& l, const Conferences& c, std::vector<Row>* rows,
                   std::vector<std::string>* skipped) {
  const std::string usage = s.work + "/usage.txt";
  if (usage_names(s.pelkaro, usage, " -check ")) {
    const Measure cpu = Measure::kProcessor;
    for (const Conference* names : {&c.usr, &c.clustered, &c.hostile}) {
      const char* kind = names == &c.usr         ? "ordinary"
                         : names == &c.clustered ? "clustered"
                                                 : "hostile";
      rows->push_back(Row(std::string("-check / user run, processor time (") + kind + ")",
                          l.check(*names), l.user_run(*names, l.logged(*names)), 0.5, cpu));
    }
  } else {
    skipped->push_back("-check / user run: skipped, the usage screen names no -check");
  }
  if (usage_names(s.pelkaro, usage, " -n ")) {
    rows->push_back(
        Row("nightly line, -n / nightly line", l.nightly(c.usr, {"-n"}), l.nightly(c.usr), 0.8));
  } else {
    skipped->push_back("nightly line, -n / nightly line: skipped, the usage screen names no -n");
  }
  row_if_known(l, c.usr, {"-bak"}, 1.05, rows, skipped);
  row_if_known(l, c.usr, {"-report", c.usr.path("REPORT.JSONL")}, 1.03, rows, skipped);
}

// The size sweep: each run, at each size, against its floor; the indices of
// its rows in `rows`, one per size, per run.
std::vector<std::vector<size_t>> sweep_rows(const Lines& l, const Conferences& c,
                                            std::vector<Row>* rows) {
  std::vector<std::vector<size_t>> sweeps(3);
  for (size_t at = 0; at < c.sized.size(); at += 3) {
    const Conference& m = c.sized[at];
    const Conference& u = c.sized[at + 1];
    const Conference& k = c.sized[at + 2];
    const std::string size = " " + std::to_string(kSizes[at / 3]);
    const Leaves lm = what_it_leaves(m, l.message_run(m, l.logged(m)));
    const Leaves lu = what_it_leaves(u, l.user_run(u, l.logged(u)));
    const Leaves lk = what_it_leaves(k, l.user_run(k, l.logged(k)));
    sweeps[0].push_back(rows->size());
    rows->push_back(
        {"sweep: message run" + size, l.message_run(m, l.logged(m)), l.message_floor(m, lm)});
    sweeps[1].push_back(rows->size());
    rows->push_back({"sweep: user run" + size, l.user_run(u, l.logged(u)), l.user_floor(u, lu)});
    sweeps[2].push_back(rows->size());
    rows->push_back(
        {"sweep: user run, clustered" + size, l.user_run(k, l.logged(k)), l.user_floor(k, lk)});
  }
  return sweeps;
}

}  // namespace

namespace {

void print_conferences(const Lines& l, const Conferences& c) {
  l.message_run(c.msg, l.logged(c.msg)).run();
  const std::string msg_summary = summary_line(c.msg.log(), "Msgs:");
  std::string users[3];
  const Conference* kinds[3] = {&c.usr, &c.hostile, &c.clustered};
  for (int k = 0; k < 3; ++k) {
    l.user_run(*kinds[k], l.logged(*kinds[k])).run();
    users[k] = summary_line(kinds[k]->log(), "Usrs:");
  }
  l.nightly(c.usr).run();
  const std::string nightly_log = c.usr.log();
  std::printf(
      "\nConferences (seed 7): message file %ld KB, %d records; users files %ld KB, "
      "32766 slots\n",
      c.msg.kb("TENNISM.SRC"), kLargest, c.usr.kb("TENNISU.SRC"));
  std::printf("  message run (-km 96 -mm 32000 -r): %s\n", msg_summary.c_str());
  std::printf("  user run (-ku 90 -xu 10), ordinary: %s\n", users[0].c_str());
  std::printf("  user run, hostile names:            %s\n", users[1].c_str());
  std::printf("  user run, clustered names:          %s\n", users[2].c_str());
  std::printf("  nightly line (-km 400 -mm 7000 -r -s -ku 200 -q -l): %s\n",
              summary_line(nightly_log, "Msgs:").c_str());
  std::printf("%54s%s\n\n", "", summary_line(nightly_log, "Usrs:").c_str());
}

void print_table(const Setup& s, const std::vector<Row>& rows,
                 const std::vector<std::string>& skipped, Tally* tally) {
  const std::string heading = "ratio, median of " + std::to_string(s.pairs) + " pairs";
  std::printf("%-52s %7s %7s %7s %7s  %s\n", heading.c_str(), "median", "min", "max", "target", "");
  for (const Row& row : rows) {
    if (row.label.rfind("sweep:", 0) == 0) continue;
    const std::vector<double>& r = row.ratios;
    const double med = median(r);
    const double low = *std::min_element(r.begin(), r.end());
    const double high = *std::max_element(r.begin(), r.end());
    if (row.target > 0) {
      std::printf("%-52s %7.2f %7.2f %7.2f %6.2fx  %s\n", row.label.c_str(), med, low, high,
                  row.target, tally->mark(med <= row.target));
    } else {
      std::printf("%-52s %7.2f %7.2f %7.2f %7s\n", row.label.c_str(), med, low, high, "-");
    }
  }
  for (const std::string& line : skipped) std::printf("%s\n", line.c_str());
}

// Median times in ms, the ratio to the floor, and the time each 1000
// records or slots added cost between two sizes. Linear: the last step's
// cost per 1000 at most 1.5 times the first step's.
void print_sweep(const Setup& s, const std::vector<Row>& rows,
                 const std::vector<std::vector<size_t>>& sweeps, Tally* tally) {
  const char* names[3] = {"message run", "user run", "user run, clustered"};
  std::printf("\nsize sweep, %d pairs: median ms (ratio to its floor)\n", s.pairs);
  std::printf("%-22s", "records or slots");
  for (int size : kSizes) std::printf(" %15d", size);
  std::printf("  %s\n", "ms per 1000 added: 1k-4k 16k-32k  linear");
  for (size_t k = 0; k < sweeps.size(); ++k) {
    std::vector<double> ms;
    std::printf("%-22s", names[k]);
    for (size_t index : sweeps[k]) {
      ms.push_back(1000 * median(rows[index].a_seconds));
      std::printf(" %7.1f (%5.2f)", ms.back(), median(rows[index].ratios));
    }
    const double first = (ms[1] - ms[0]) / ((kSizes[1] - kSizes[0]) / 1000.0);
    const double last = (ms[3] - ms[2]) / ((kSizes[3] - kSizes[2]) / 1000.0);
    const bool linear = last <= 1.5 * std::max(first, 0.001);
    std::printf("  %17.3f %7.3f  %s\n", first, last, tally->mark(linear));
  }
  std::printf("%-22s", "floor, message run");
  for (size_t index : sweeps[0])
    std::printf(" %7.1f        ", 1000 * median(rows[index].b_seconds));
  std::printf("\n");
}

const Row* find_row(const std::vector<Row>& rows, const std::string& label) {
  for (const Row& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

// Peak resident memory (ru_maxrss of the child, the highest of all its runs).
void print_memory(const Setup& s, const std::vector<Row>& rows,
                  const std::vector<std::vector<size_t>>& sweeps, const Conferences& c,
                  Tally* tally) {
  const Outcome base = spawn({s.pelkaro}, s.work + "/usage.txt");
  std::printf("\n%-52s %7s\n", "peak resident memory", "KB");
  std::printf("%-52s %7ld\n", "program's base (usage screen)", base.peak_kb);
  const Row* message = find_row(rows, "message run / its floor");
  const Row* nightly = find_row(rows, "nightly line / its floor");
  if (!sweeps.empty()) {
    for (size_t index : sweeps[0]) {
      const Row& row = rows[index];
      std::printf("%-52s %7ld  (file %ld KB)\n",
                  ("message run, " + row.label.substr(19) + " records").c_str(), row.peak_a,
                  static_cast<long>(fs::file_size(rows[index].a.dir + "/TENNISM.SRC") / 1024));
    }
  }
  if (sweeps.empty()) std::printf("%-52s %7ld\n", "message run, 32767 records", message->peak_a);
  std::printf("%-52s %7ld\n", "user run", find_row(rows, "user run / its floor")->peak_a);
  std::printf("%-52s %7ld\n", "nightly line", nightly->peak_a);
  std::printf("%-52s %7ld\n", "nightly line's floor", nightly->peak_b);
  const long limit_kb = c.msg.kb("TENNISM.SRC") + base.peak_kb;
  std::printf("%-52s %7ld  %s\n", "message run: limit the message file + base", limit_kb,
              tally->mark(message->peak_a <= limit_kb));
  // A dry run holds what the run would write in memory: at most 2 MB more
  // than the real run it describes.
  if (const Row* dry = find_row(rows, "nightly line, -n / nightly line")) {
    std::printf("%-52s %7ld  (%.2f of the real run's)\n", "nightly line, -n", dry->peak_a,
                static_cast<double>(dry->peak_a) / dry->peak_b);
    std::printf("%-52s %7ld  %s\n", "nightly line, -n: limit the real run's + 2048",
                dry->peak_b + 2048, tally->mark(dry->peak_a <= dry->peak_b + 2048));
  }
}

bool parse(int argc, char** argv, Setup* s) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      s->quick = true;
    } else if (std::strcmp(argv[i], "--all") == 0 && i + 1 < argc) {
      s->pelkaro_all = fs::absolute(argv[++i]).string();
    } else {
      plain.push_back(argv[i]);
    }
  }
  if (plain.size() < 4 || plain.size() > 5) return false;
  s->pelkaro = fs::absolute(plain[0]).string();
  s->make_conference = fs::absolute(plain[1]).string();
  s->floor = fs::absolute(plain[2]).string();
  s->work = fs::absolute(plain[3]).string();
  s->pairs = plain.size() == 5 ? std::atoi(plain[4].c_str()) : s->quick ? 3 : 15;
  return s->pairs >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  if (!parse(argc, argv, &s)) {
    std::fprintf(stderr,
                 "usage: bench_runs [--quick] [--all PELKARO_ALL] PELKARO MAKE_CONFERENCE "
                 "DURABLE_FLOOR WORK_DIR [PAIRS]\n");
    return 2;
  }
  // pelkaro-all finds the program through PELKARO.
  setenv("PELKARO", s.pelkaro.c_str(), 1);
  Conferences c;
  generate_all(s, &c);
  const Lines l{s};
  std::vector<Row> rows = table_rows(l, c);
  std::vector<std::string> skipped;
  optional_rows(s, l, c, &rows, &skipped);
  Board board;
  if (!s.pelkaro_all.empty()) {
    board = make_board(s, s.quick ? 50 : 200);
    rows.push_back(board_row(s, board));
  } else {
    skipped.push_back("pelkaro-all / xargs -P: skipped, no --all PELKARO_ALL given");
  }
  const std::vector<std::vector<size_t>> sweeps = sweep_rows(l, c, &rows);
  for (int round = 0; round < s.pairs; ++round) {
    for (Row& row : rows) time_pair(round, &row);
  }
  print_conferences(l, c);
  Tally tally;
  print_table(s, rows, skipped, &tally);
  if (!sweeps[0].empty()) print_sweep(s, rows, sweeps, &tally);
  print_memory(s, rows, sweeps, c, &tally);
  std::printf("\nTargets met: %d of %d.\n", tally.met, tally.targets);
  return 0;
}
