// bench_runs: times whole runs of the program on conferences at the limits of
// the file format against the least work those runs need, and prints ratios.
//
//   bench_runs PELKARO MAKE_CONFERENCE WORK_DIR [PAIRS]
//
// Three conferences are generated into WORK_DIR: a message file of 32767
// records, and two users files of 32766 slots with 20000 users, one with
// ordinary names, one with names that make long probe sequences. Each pair
// times two commands one after the other, the order turning round from pair
// to pair, with every input restored beforehand (untimed). Ratios, not
// absolute times, are what carries over between machines.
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

// Runs one command with standard output sent to `out` and no standard input;
// a command that does not end with exit code 0 stops the benchmark.
Outcome spawn(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    std::FILE* in = std::freopen("/dev/null", "r", stdin);
    std::FILE* to = std::freopen(out.c_str(), "w", stdout);
    if (!in || !to) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) fail("wait failed");
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void restore() const {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name != "TENNISM.SRC" && name != "TENNISU.SRC") fs::remove(entry.path());
    }
    fs::copy_file(path("TENNISM.SRC"), path("TENNISM.DEF"));
    if (fs::exists(path("TENNISU.SRC"))) fs::copy_file(path("TENNISU.SRC"), path("TENNISU.DEF"));
  }

  std::string log() const {
    std::ifstream in(path("PELKARO.LOG"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

Conference generate(const std::string& make_conference, const std::string& dir,
                    const std::vector<std::string>& options) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> argv = {make_conference, dir, "--seed", "7", "--records", "32767"};
  argv.insert(argv.end(), options.begin(), options.end());
  spawn(argv, dir + "/generator.txt");
  Conference c{dir};
  fs::rename(c.path("TENNISM.DEF"), c.path("TENNISM.SRC"));
  if (fs::exists(c.path("TENNISU.DEF"))) fs::rename(c.path("TENNISU.DEF"), c.path("TENNISU.SRC"));
  return c;
}

// A timed command: what runs, and what is put back before it.
struct Command {
  std::string label;
  const Conference* conference;
  std::vector<std::string> argv;
  Outcome run() const {
    conference->restore();
    return spawn(argv, conference->path("console.txt"));
  }
};

// The copy floor: copying a data file and syncing the copy.
struct CopyFloor {
  std::string label;
  const Conference* conference;
  std::string source;
  Outcome run() const {
    conference->restore();
    std::string copy = conference->path("COPY.DEF");
    Outcome cp = spawn({"cp", conference->path(source), copy}, "/dev/null");
    Outcome sync = spawn({"sync", copy}, "/dev/null");
    return {cp.seconds + sync.seconds, std::max(cp.peak_kb, sync.peak_kb)};
  }
};

struct Pairing {
  std::string label;
  double target;
  std::vector<double> ratios;
  long peak_a = 0, peak_b = 0;
};

template <typename A, typename B>
void time_pair(const A& a, const B& b, int round, Pairing* p) {
  Outcome ta, tb;
  if (round % 2 == 0) {
    ta = a.run();
    tb = b.run();
  } else {
    tb = b.run();
    ta = a.run();
  }
  p->ratios.push_back(ta.seconds / tb.seconds);
  p->peak_a = std::max(p->peak_a, ta.peak_kb);
  p->peak_b = std::max(p->peak_b, tb.peak_kb);
}

// The text after the last occurrence of `key` in `log`, up to the line end.
std::string summary_line(const std::string& log, const std::string& key) {
  size_t at = log.rfind(key);
  if (at == std::string::npos) fail("no \"" + key + "\" line in the log");
  return log.substr(at, log.find('\r', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_runs PELKARO MAKE_CONFERENCE WORK_DIR [PAIRS]\n");
    return 2;
  }
  const std::string pelkaro = fs::absolute(argv[1]).string();
  const std::string make_conference = fs::absolute(argv[2]).string();
  const std::string work = fs::absolute(argv[3]).string();
  const int pairs = argc > 4 ? std::atoi(argv[4]) : 15;

  Conference msg = generate(make_conference, work + "/msg", {});
  Conference usr = generate(make_conference, work + "/usr",
                            {"--users", "20000", "--slots", "32766", "--names", "ordinary"});
  Conference hostile = generate(make_conference, work + "/hostile",
                                {"--users", "20000", "--slots", "32766", "--names", "hostile"});

  auto message_run = [&](const char* label, bool quiet) {
    std::vector<std::string> a = {
        pelkaro, "-m", msg.path("TENNISM.DEF"), "-km", "96", "-mm", "32000", "-r",
        "-s",    "-l", msg.path("PELKARO.LOG")};
    if (quiet) a.push_back("-q");
    return Command{label, &msg, a};
  };
  auto user_run = [&](const char* label, const Conference& c) {
    return Command{label,
                   &c,
                   {pelkaro, "-m", c.path("TENNISM.DEF"), "-u", c.path("TENNISU.DEF"), "-ku", "90",
                    "-xu", "10", "-l", c.path("PELKARO.LOG")}};
  };
  const Command msg_run = message_run("message run", false);
  const Command msg_quiet = message_run("message run, -q", true);
  const Command usr_run = user_run("user run", usr);
  const Command hostile_run = user_run("hostile user run", hostile);
  const CopyFloor msg_floor{"copy floor", &msg, "TENNISM.SRC"};
  const CopyFloor usr_floor{"copy floor", &usr, "TENNISU.SRC"};

  Pairing p_msg{"message run / copy floor of the message file", 1.5, {}};
  Pairing p_usr{"user run / copy floor of the users file", 1.5, {}};
  Pairing p_hostile{"hostile user run / ordinary user run", 2.0, {}};
  Pairing p_console{"message run, console to a file / with -q", 0, {}};
  for (int round = 0; round < pairs; ++round) {
    time_pair(msg_run, msg_floor, round, &p_msg);
    time_pair(usr_run, usr_floor, round, &p_usr);
    time_pair(hostile_run, usr_run, round, &p_hostile);
    time_pair(msg_run, msg_quiet, round, &p_console);
  }

  // What the runs did, from their last logs.
  msg_run.run();
  std::string msg_summary = summary_line(msg.log(), "Msgs:");
  usr_run.run();
  std::string usr_summary = summary_line(usr.log(), "Usrs:");
  hostile_run.run();
  std::string hostile_summary = summary_line(hostile.log(), "Usrs:");
  Outcome base = spawn({pelkaro}, work + "/usage.txt");
  const long msg_file_kb = static_cast<long>(fs::file_size(msg.path("TENNISM.SRC")) / 1024);

  std::printf(
      "\nConferences (seed 7): message file %ld KB, 32767 records; users files 32766 slots\n",
      msg_file_kb);
  std::printf("  message run: -km 96 -mm 32000 -r -s: %s\n", msg_summary.c_str());
  std::printf("  user run:         -ku 90 -xu 10: %s\n", usr_summary.c_str());
  std::printf("  hostile user run: -ku 90 -xu 10: %s\n\n", hostile_summary.c_str());
  const std::string heading = "time ratio, " + std::to_string(pairs) + " pairs";
  std::printf("%-46s %7s %7s %7s %7s  %s\n", heading.c_str(), "median", "min", "max", "target",
              "met");
  int targets = 1, met_count = 0;  // the memory limit is one target
  for (Pairing* p : {&p_msg, &p_usr, &p_hostile, &p_console}) {
    std::vector<double> r = p->ratios;
    std::sort(r.begin(), r.end());
    double median = r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
    if (p->target > 0) {
      bool met = median <= p->target;
      ++targets;
      met_count += met;
      std::printf("%-46s %7.2f %7.2f %7.2f %6.1fx  %s\n", p->label.c_str(), median, r.front(),
                  r.back(), p->target, met ? "yes" : "NO");
    } else {
      std::printf("%-46s %7.2f %7.2f %7.2f %7s\n", p->label.c_str(), median, r.front(), r.back(),
                  "-");
    }
  }
  const long limit_kb = 3 * msg_file_kb + base.peak_kb;
  std::printf("\n%-46s %7s\n", "peak resident memory", "KB");
  std::printf("%-46s %7ld\n", "program's base (usage screen)", base.peak_kb);
  std::printf("%-46s %7ld\n", "message run", p_msg.peak_a);
  std::printf("%-46s %7ld\n", "user run", p_usr.peak_a);
  std::printf("%-46s %7ld\n", "hostile user run", p_hostile.peak_a);
  std::printf("%-46s %7ld\n", "copy floor (cp, sync)", std::max(p_msg.peak_b, p_usr.peak_b));
  long peak =
      std::max({p_msg.peak_a, p_usr.peak_a, p_hostile.peak_a, p_console.peak_a, p_console.peak_b});
  bool memory_met = peak < limit_kb;
  std::printf("%-46s %7ld  %s\n", "limit: 3 x message file + base", limit_kb,
              memory_met ? "met" : "NOT met");
  met_count += memory_met;
  std::printf("\nTargets met: %d of %d.\n", met_count, targets);
  return 0;
}
