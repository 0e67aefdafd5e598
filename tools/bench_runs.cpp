// bench_runs: times whole runs of the program on conferences at the limits of
// the file format against the least durable work those runs need, and
// prints ratios.
//
//   bench_runs PELKARO MAKE_CONFERENCE DURABLE_FLOOR WORK_DIR [PAIRS]
//
// Conferences are generated into WORK_DIR: a message file of 32767 records;
// users files of 32766 slots with 20000 users, with ordinary names, with
// names that make long probe sequences (hostile) and with names that all
// share one probe sequence (clustered); and, for the size sweep, message
// files of 1k, 4k, 16k and 32k records and users files of as many slots.
//
// Every row times two commands in PAIRS pairs, one after the other, the
// order turning round from pair to pair, with every input restored
// beforehand (untimed), and prints the median, minimum and maximum of the
// ratio of the two times. Ratios, not absolute times, are what carries over
// between machines, and alternating pairs keep a busy machine's noise in
// both halves of a ratio alike.
//
// A row for another command line on the same files is a few lines in
// main(): a `Row` of a label, the run (`run(conference, options)`), what it
// is held against (a floor, or another run) and its target, if it has one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  double seconds = 0;
  long peak_kb = 0;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_runs: %s\n", what.c_str());
  std::exit(1);
}

// Runs one command with standard output sent to `out`, standard error to
// `err` and no standard input; a command that does not end with exit code
// 0 (or `also_fine`) stops the benchmark.
Outcome spawn(const std::vector<std::string>& argv, const std::string& out,
              const std::string& err = "/dev/null", int also_fine = 0) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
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
  o.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != also_fine)) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    fail("command failed (status " + std::to_string(status) + "): " + line);
  }
  return o;
}

// One conference directory: the generated files kept as *.SRC and restored
// before every run, so that each run starts from the same bytes.
struct Conference {
  std::string dir;
  int records = 0;  // of the message file
  int slots = 0;    // of the users file, 0 without one

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void restore() const {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name != "TENNISM.SRC" && name != "TENNISU.SRC") fs::remove(entry.path());
    }
    fs::copy_file(path("TENNISM.SRC"), path("TENNISM.DEF"));
    if (slots > 0) fs::copy_file(path("TENNISU.SRC"), path("TENNISU.DEF"));
  }

  std::string log() const {
    std::ifstream in(path("PELKARO.LOG"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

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
  std::vector<std::string> argv = {make_conference, dir,  "--seed", "7",
                                   "--records",     std::to_string(records)};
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

// Something timed: what runs, on which conference (restored before it).
struct Step {
  std::string what;
  const Conference* conference = nullptr;
  std::vector<std::vector<std::string>> commands;  // run one after the other, times added
  int also_fine = 0;  // an exit code besides 0 that is no failure: 4 for -check's findings
  Outcome run() const {
    conference->restore();
    Outcome total;
    for (const auto& argv : commands) {
      Outcome o = spawn(argv, conference->path("console.txt"), conference->path("errors.txt"),
                        also_fine);
      total.seconds += o.seconds;
      total.peak_kb = std::max(total.peak_kb, o.peak_kb);
    }
    return total;
  }
};

// One line of the table: `a` timed against `b`.
struct Row {
  Row(std::string l, Step run, Step against, double most = 0)
      : label(std::move(l)), a(std::move(run)), b(std::move(against)), target(most) {}
  std::string label;
  Step a, b;
  double target;  // the highest median ratio that meets it; 0: no target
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
  row->ratios.push_back(ta.seconds / tb.seconds);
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
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find(option) != std::string::npos;
}

struct Tally {
  int targets = 0, met = 0;
  const char* mark(bool ok) {
    ++targets;
    met += ok;
    return ok ? "yes" : "NO";
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: bench_runs PELKARO MAKE_CONFERENCE DURABLE_FLOOR WORK_DIR [PAIRS]\n");
    return 2;
  }
  const std::string pelkaro = fs::absolute(argv[1]).string();
  const std::string make_conference = fs::absolute(argv[2]).string();
  const std::string floor = fs::absolute(argv[3]).string();
  const std::string work = fs::absolute(argv[4]).string();
  const int pairs = argc > 5 ? std::atoi(argv[5]) : 15;
  if (pairs < 1) fail("PAIRS must be 1 or more");

  const int kLargest = 32767;
  const Conference msg = generate(make_conference, work + "/msg", kLargest, 0, "");
  const Conference usr = generate(make_conference, work + "/usr", kLargest, 32766, "ordinary");
  const Conference hostile =
      generate(make_conference, work + "/hostile", kLargest, 32766, "hostile");
  const Conference clustered =
      generate(make_conference, work + "/clustered", kLargest, 32766, "clustered");

  // The command lines. A message run removes about 20 % of the messages and
  // renumbers (with -s it also archives them); a user run rebuilds the
  // users file beside the message file, which it reads but does not rewrite.
  auto message_run = [&](const Conference& c, std::vector<std::string> extra) {
    std::vector<std::string> a = {pelkaro, "-m", c.path("TENNISM.DEF"), "-km", "96",
                                  "-mm",   "32000", "-r"};
    a.insert(a.end(), extra.begin(), extra.end());
    return Step{"pelkaro", &c, {a}};
  };
  auto user_run = [&](const Conference& c, std::vector<std::string> extra) {
    std::vector<std::string> a = {pelkaro, "-m",  c.path("TENNISM.DEF"), "-u", c.path("TENNISU.DEF"),
                                  "-ku",   "90", "-xu", "10"};
    a.insert(a.end(), extra.begin(), extra.end());
    return Step{"pelkaro", &c, {a}};
  };
  // The nightly line: old and killed messages out, the rest renumbered and
  // archived, old users out, with a log and nothing on the console.
  auto nightly_run = [&](const Conference& c, std::vector<std::string> extra) {
    std::vector<std::string> a = {
        pelkaro, "-m", c.path("TENNISM.DEF"), "-km", "400", "-mm", "7000", "-r",
        "-s",    "-u", c.path("TENNISU.DEF"), "-ku", "200", "-q",  "-l",   c.path("PELKARO.LOG")};
    a.insert(a.end(), extra.begin(), extra.end());
    return Step{"pelkaro", &c, {a}};
  };
  // The health check of both files; the generated files hold findings (last-read
  // pointers past the last message, the HEADER's user count), so exit code 4 is
  // what it ends with.
  auto check_run = [&](const Conference& c) {
    return Step{"pelkaro -check",
                &c,
                {{pelkaro, "-check", "-m", c.path("TENNISM.DEF"), "-u", c.path("TENNISU.DEF")}},
                4};
  };
  auto logged = [](const Conference& c, std::vector<std::string> more = {}) {
    more.insert(more.end(), {"-l", c.path("PELKARO.LOG")});
    return more;
  };
  // The durable floor: the data file copied, synced, renamed over itself,
  // the directory synced; for a user run also the HEADER record written
  // back in place and synced; for a run with -s first as many bytes as its
  // archive gets appended to a file and synced, with its directory.
  auto message_floor = [&](const Conference& c, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {floor, c.path("TENNISM.DEF")};
    a.insert(a.end(), more.begin(), more.end());
    return Step{"durable floor", &c, {a}};
  };
  auto user_floor = [&](const Conference& c) {
    return Step{"durable floor", &c, {{floor, c.path("TENNISU.DEF"), c.path("TENNISM.DEF")}}};
  };
  // For reference: cp and sync of the data file.
  auto copy_and_sync = [&](const Conference& c, const char* file) {
    const std::string copy = c.path("COPY.DEF");
    return Step{"cp + sync", &c, {{"cp", c.path(file), copy}, {"sync", copy}}};
  };
  // The size of the archive a run with -s appends: whatever new file one
  // such run leaves beside the message file.
  const std::string archive_bytes = [&] {
    message_run(msg, logged(msg, {"-s"})).run();
    for (const auto& entry : fs::directory_iterator(msg.dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("TENNISM.", 0) == 0 && name != "TENNISM.DEF" && name != "TENNISM.SRC") {
        return std::to_string(fs::file_size(entry.path()));
      }
    }
    fail("the run with -s left no archive");
  }();

  std::vector<Row> rows = {
      {"message run / durable floor", message_run(msg, logged(msg)), message_floor(msg), 1.2},
      {"user run / durable floor", user_run(usr, logged(usr)), user_floor(usr), 1.5},
      {"clustered names / ordinary names (user runs)", user_run(clustered, logged(clustered)),
       user_run(usr, logged(usr)), 1.3},
      {"hostile names / ordinary names (user runs)", user_run(hostile, logged(hostile)),
       user_run(usr, logged(usr)), 2.0},
      {"message run, -s / durable floor with archive", message_run(msg, logged(msg, {"-s"})),
       message_floor(msg, {"--archive", msg.path("FLOOR.ARC"), archive_bytes})},
      {"message run / cp + sync", message_run(msg, logged(msg)),
       copy_and_sync(msg, "TENNISM.SRC")},
      {"user run / cp + sync", user_run(usr, logged(usr)), copy_and_sync(usr, "TENNISU.SRC")},
      {"message run, -q / durable floor", message_run(msg, logged(msg, {"-q"})),
       message_floor(msg)},
      {"user run, -q / durable floor", user_run(usr, logged(usr, {"-q"})), user_floor(usr)},
      {"user run, -l / without a log", user_run(usr, logged(usr)), user_run(usr, {})},
      {"user run, console to a file / with -q", user_run(usr, logged(usr)),
       user_run(usr, logged(usr, {"-q"}))},
      {"message run, console to a file / with -q", message_run(msg, logged(msg)),
       message_run(msg, logged(msg, {"-q"}))},
      // More rows go here, e.g. another option on the same files:
      // {"LABEL / durable floor", message_run(msg, logged(msg, {"OPTION"})), message_floor(msg)},
  };
  // The health check and the dry run, when the program has them (an older
  // build, timed for a before table, does not).
  if (usage_names(pelkaro, work + "/usage.txt", " -check ")) {
    rows.insert(rows.end(), {
        {"-check / user run (ordinary names)", check_run(usr), user_run(usr, logged(usr)), 0.5},
        {"-check / user run (clustered names)", check_run(clustered),
         user_run(clustered, logged(clustered)), 0.5},
        {"-check / user run (hostile names)", check_run(hostile),
         user_run(hostile, logged(hostile)), 0.5},
    });
  }
  if (usage_names(pelkaro, work + "/usage.txt", " -n ")) {
    rows.insert(rows.end(), {
        {"message run, -n / message run", message_run(msg, {"-n", "-l", msg.path("PELKARO.LOG")}),
         message_run(msg, logged(msg))},
        {"user run, -n / user run", user_run(usr, {"-n", "-l", usr.path("PELKARO.LOG")}),
         user_run(usr, logged(usr))},
        {"nightly line, -n / nightly line", nightly_run(usr, {"-n"}), nightly_run(usr, {}), 0.8},
    });
  }

  // The size sweep: each run, at each size, against its durable floor.
  const int kSizes[] = {1024, 4096, 16384, kLargest};
  struct Sweep {
    std::string what;
    std::vector<size_t> rows;  // into `rows`, one per size
  };
  std::vector<Sweep> sweeps = {{"message run", {}}, {"user run", {}}, {"user run, clustered", {}}};
  std::vector<Conference> sized;
  sized.reserve(3 * 4);
  for (int size : kSizes) {
    const int slots = std::min(size, 32766);
    const std::string at = work + "/size" + std::to_string(size);
    sized.push_back(generate(make_conference, at + "m", size, 0, ""));
    sized.push_back(generate(make_conference, at + "u", 1024, slots, "ordinary"));
    sized.push_back(generate(make_conference, at + "c", 1024, slots, "clustered"));
  }
  for (size_t s = 0; s < 4; ++s) {
    const Conference& m = sized[3 * s];
    const Conference& u = sized[3 * s + 1];
    const Conference& c = sized[3 * s + 2];
    const std::string size = " " + std::to_string(kSizes[s]);
    sweeps[0].rows.push_back(rows.size());
    rows.push_back({"sweep: message run" + size, message_run(m, logged(m)), message_floor(m)});
    sweeps[1].rows.push_back(rows.size());
    rows.push_back({"sweep: user run" + size, user_run(u, logged(u)), user_floor(u)});
    sweeps[2].rows.push_back(rows.size());
    rows.push_back({"sweep: user run, clustered" + size, user_run(c, logged(c)), user_floor(c)});
  }

  for (int round = 0; round < pairs; ++round) {
    for (Row& row : rows) time_pair(round, &row);
  }

  // What the runs did, from their last logs.
  message_run(msg, logged(msg)).run();
  const std::string msg_summary = summary_line(msg.log(), "Msgs:");
  std::map<std::string, std::string> user_summaries;
  for (const Conference* c : {&usr, &hostile, &clustered}) {
    user_run(*c, logged(*c)).run();
    user_summaries[c->dir] = summary_line(c->log(), "Usrs:");
  }
  const Outcome base = spawn({pelkaro}, work + "/usage.txt");

  std::printf("\nConferences (seed 7): message file %ld KB, %d records; users files %ld KB, 32766 slots\n",
              msg.kb("TENNISM.SRC"), kLargest, usr.kb("TENNISU.SRC"));
  std::printf("  message run (-km 96 -mm 32000 -r): %s\n", msg_summary.c_str());
  std::printf("  user run (-ku 90 -xu 10), ordinary: %s\n", user_summaries[usr.dir].c_str());
  std::printf("  user run, hostile names:            %s\n", user_summaries[hostile.dir].c_str());
  std::printf("  user run, clustered names:          %s\n\n",
              user_summaries[clustered.dir].c_str());

  Tally tally;
  const std::string heading = "time ratio, " + std::to_string(pairs) + " pairs";
  std::printf("%-46s %7s %7s %7s %7s  %s\n", heading.c_str(), "median", "min", "max", "target",
              "met");
  for (const Row& row : rows) {
    if (row.label.rfind("sweep:", 0) == 0) continue;
    const std::vector<double>& r = row.ratios;
    const double med = median(r);
    const double low = *std::min_element(r.begin(), r.end());
    const double high = *std::max_element(r.begin(), r.end());
    if (row.target > 0) {
      std::printf("%-46s %7.2f %7.2f %7.2f %6.1fx  %s\n", row.label.c_str(), med, low, high,
                  row.target, tally.mark(med <= row.target));
    } else {
      std::printf("%-46s %7.2f %7.2f %7.2f %7s\n", row.label.c_str(), med, low, high, "-");
    }
  }

  // The sweep: median times in ms, the ratio to the durable floor, and the
  // time each 1000 records or slots added cost between two sizes. Linear:
  // the last step's cost per 1000 at most 1.5 times the first step's.
  std::printf("\nsize sweep, %d pairs: median ms (ratio to its durable floor)\n", pairs);
  std::printf("%-22s", "records or slots");
  for (int size : kSizes) std::printf(" %15d", size);
  std::printf("  %s\n", "ms per 1000 added: 1k-4k 16k-32k  linear");
  for (const Sweep& sweep : sweeps) {
    std::vector<double> ms;
    std::printf("%-22s", sweep.what.c_str());
    for (size_t index : sweep.rows) {
      const Row& row = rows[index];
      ms.push_back(1000 * median(row.a_seconds));
      std::printf(" %7.1f (%5.2f)", ms.back(), median(row.ratios));
    }
    const double first = (ms[1] - ms[0]) / ((kSizes[1] - kSizes[0]) / 1000.0);
    const double last = (ms[3] - ms[2]) / ((kSizes[3] - kSizes[2]) / 1000.0);
    const bool linear = last <= 1.5 * std::max(first, 0.001);
    std::printf("  %17.3f %7.3f  %s\n", first, last, tally.mark(linear));
  }
  std::printf("%-22s", "durable floor, msgs");
  for (size_t index : sweeps[0].rows) std::printf(" %7.1f        ", 1000 * median(rows[index].b_seconds));
  std::printf("\n");

  std::printf("\n%-46s %7s\n", "peak resident memory", "KB");
  std::printf("%-46s %7ld\n", "program's base (usage screen)", base.peak_kb);
  for (size_t index : sweeps[0].rows) {
    std::printf("%-46s %7ld  (file %ld KB)\n", ("message run, " + rows[index].label.substr(19)).c_str(),
                rows[index].peak_a, rows[index].a.conference->kb("TENNISM.SRC"));
  }
  std::printf("%-46s %7ld\n", "user run", rows[1].peak_a);
  std::printf("%-46s %7ld\n", "user run, clustered names", rows[2].peak_a);
  std::printf("%-46s %7ld\n", "durable floor", std::max(rows[0].peak_b, rows[1].peak_b));
  const long limit_kb = msg.kb("TENNISM.SRC") + base.peak_kb;
  std::printf("%-46s %7ld  %s\n", "limit: message file + base", limit_kb,
              tally.mark(rows[0].peak_a <= limit_kb));
  // A dry run holds what the run would write in memory: at most 2 MB more
  // than the real run it describes.
  for (const Row& row : rows) {
    if (row.label.rfind("nightly line, -n", 0) != 0) continue;
    std::printf("%-46s %7ld\n", "nightly line", row.peak_b);
    std::printf("%-46s %7ld  %s\n", "nightly line, -n (limit: + 2048)", row.peak_a,
                tally.mark(row.peak_a <= row.peak_b + 2048));
  }
  std::printf("\nTargets met: %d of %d.\n", tally.met, tally.targets);
  return 0;
}
