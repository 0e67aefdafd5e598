// pelkaro-all: one pelkaro run per conference line of a list, several at
// once, one report of the runs that failed, and the night's table and
// metrics from the report line that each run leaves.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "all/night.h"
#include "all/runner.h"
#include "all/words.h"
#include "base/version.h"

namespace {

using pelkaro::all::ListLine;

constexpr char kMe[] = "pelkaro-all";

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: %s [-n] [-v] [-j N] [-report FILE] [--metrics FILE] LIST\n"
               "       one pelkaro run per line of LIST, at most N at once (default: one per "
               "processor)\n"
               "Try '%s --help'.\n",
               kMe, kMe);
  std::exit(2);
}

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kMe, why.c_str());
  std::exit(2);
}

[[noreturn]] void help() {
  std::printf(
      "Usage: %s [-n] [-v] [-j N] [-report FILE] [--metrics FILE] LIST\n"
      "Runs pelkaro once per line of LIST, each line the options of one conference\n"
      "(blank lines and # comments skipped), and reports on the standard error every\n"
      "run that failed or wrote to its standard error, in the order of the list.\n"
      "\n"
      "  -j N            at most N runs at once, 1 to 9999 (default: one per processor)\n"
      "  -n              a dry run of every line (pelkaro -n): nothing is written\n"
      "  -v              the table of the night at the end, also off a terminal\n"
      "  -report FILE    every run appends its report line to FILE (pelkaro -report)\n"
      "  --metrics FILE  the night's figures for the node exporter's textfile collector\n"
      "  --help          show this help and exit\n"
      "  --version       show the version and exit\n"
      "\n"
      "The runs' standard output is shown in the order of the list, and on a terminal\n"
      "a table of the night follows: per line its message file, messages and users\n"
      "before and after, archive bytes, exit code and seconds. The program is\n"
      "$PELKARO, else the pelkaro beside %s, else the pelkaro on the PATH.\n"
      "\n"
      "Exit status: the highest exit code of the runs (0 when every run ended\n"
      "with 0); a run killed by a signal counts as 3, a line that cannot be split\n"
      "into words as 2; 2 also for a bad command line or a missing program or list;\n"
      "at least 3 when the report or the metrics file could not be written.\n"
      "See %s(1) and pelkaro(1).\n",
      kMe, kMe, kMe);
  std::exit(0);
}

// What parse() found, not yet checked: jobs stays text until job_count() reads it, and jobs_given
// tells an empty -j value from no -j at all.
struct Options {
  std::string jobs;
  bool jobs_given = false;
  bool dry_run = false;
  bool verbose = false;
  std::string report, metrics;  // empty when not asked for
  std::string list;
};

// Reads options up to the first argument that is not one, which must be the list and the last
// argument. An option given twice keeps the later value. A lone - counts as the list name.
Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](std::string& into) {
    if (i + 1 >= argc) usage();
    into = argv[i + 1];
    i += 2;
  };
  while (i < argc) {
    std::string a = argv[i];
    if (a == "-j") {
      value(o.jobs);
      o.jobs_given = true;
    } else if (a.rfind("-j", 0) == 0) {
      // The joined form: -j4 leaves "4". The plain -j has to be tested first, or it would end up
      // here with an empty count.
      o.jobs = a.substr(2);
      o.jobs_given = true;
      ++i;
    } else if (a == "-n" || a == "-v") {
      (a == "-n" ? o.dry_run : o.verbose) = true;
      ++i;
    } else if (a == "-report") {
      value(o.report);
    } else if (a == "--metrics") {
      value(o.metrics);
    } else if (a == "-h" || a == "--help") {
      help();
    } else if (a == "--version") {
      std::printf("%s %s\nFree software under the Expat licence; there is no warranty.\n", kMe,
                  pelkaro::kNameAndVersion);
      std::exit(0);
    } else if (a == "--") {
      ++i;
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      usage();
    } else {
      break;
    }
  }
  if (argc - i != 1) usage();
  o.list = argv[i];
  return o;
}

int job_count(const Options& o) {
  if (!o.jobs_given) {
    cpu_set_t set;
    // Counts the processors this process may run on, which can be fewer than the machine has;
    // sysconf is the fallback when the call fails.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
  }
  const std::string& j = o.jobs;
  // At most four digits with no leading zero, so that atoi below cannot overflow: 12 passes, while
  // 007, 12x and 10000 are refused.
  bool whole = !j.empty() && j.size() <= 4 && j[0] >= '1' && j[0] <= '9';
  for (char c : j) whole = whole && c >= '0' && c <= '9';
  if (!whole) refuse("-j needs a whole number from 1 to 9999, not \"" + j + "\"");
  return std::atoi(j.c_str());
}

bool is_program(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// $PELKARO, else the pelkaro beside this program (links followed), else the
// one on the PATH.
std::string find_program() {
  if (const char* named = std::getenv("PELKARO"); named != nullptr && *named != '\0') {
    // A PELKARO that names no program ends the search here: falling back to another pelkaro would
    // run one the user did not ask for.
    if (!is_program(named)) refuse(std::string("no program at ") + named + " (PELKARO)");
    return named;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) refuse("cannot find where it is");
  std::string folder(self, static_cast<size_t>(n));
  folder.erase(folder.rfind('/'));
  if (is_program(folder + "/pelkaro")) return folder + "/pelkaro";
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  // The bound includes dirs.size() so that an empty last entry is seen: "/a:" gives /a and then an
  // empty entry, which stands for the current folder.
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(at, end - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/pelkaro";
    if (is_program(candidate)) return candidate;
    at = end + 1;
  }
  refuse("no program: neither " + folder + "/pelkaro nor a pelkaro on the PATH");
}

std::vector<ListLine> read_list(const std::string& list) {
  struct stat st {};
  int fd = -1;
  // The type is tested before the open, which would wait for a writer on a named pipe.
  if (stat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (fd = open(list.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    refuse("cannot read the list " + list);
  }
  std::string contents;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse("cannot read the list " + list);
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return pelkaro::all::conference_lines(contents);
}

// A folder of this night's own for the runs' reports: in TMPDIR when it is
// set, else in memory (/dev/shm) where the system has it, else /tmp.
std::string reports_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir != nullptr && *tmpdir != '\0'   ? tmpdir
                     : access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm"
                                                            : "/tmp";
  std::string name = base + "/pelkaro-all.XXXXXX";
  if (mkdtemp(name.data()) == nullptr) refuse("cannot make a folder for the runs' reports");
  return name;
}

// Clears out any files still there first, since rmdir takes only an empty folder. Subfolders are
// not entered and errors are not reported.
void remove_folder(const std::string& folder) {
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(folder.c_str());
}

}  // namespace

namespace {

using pelkaro::all::LineResult;
using pelkaro::all::NightRun;

// The report on the standard error, in list order: every run that ended
// with a code other than 0 or wrote to its standard error, and what it
// wrote there.
void report_failures(const std::vector<ListLine>& lines, const std::vector<LineResult>& results) {
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    const LineResult& r = results[k];
    if (r.code == 0 && r.errors.empty()) continue;
    std::string how = r.note.rfind("killed", 0) == 0 ? r.note : "exit " + std::to_string(r.code);
    out += "line " + std::to_string(lines[k].number) + ": " + how + ": " + lines[k].text + "\n";
    if (r.note.rfind("!", 0) == 0) out += r.note + "\n";
    out += r.errors;
    if (!r.errors.empty() && r.errors.back() != '\n') out += '\n';
  }
  std::fputs(out.c_str(), stderr);
}

// Writes the metrics to a new file beside `path` and renames it over
// `path`, so that the collector reads the whole of one night or the other.
std::string write_metrics(const std::string& path, const std::string& text) {
  std::string temporary = path;
  size_t slash = temporary.rfind('/');
  // The same folder keeps both names on one file system, which rename needs to replace path in one
  // step: out/night.prom goes through out/.night.prom.XXXXXX, with the X filled in.
  temporary.insert(slash == std::string::npos ? 0 : slash + 1, ".");
  temporary += ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  // umask can only be read by setting it, so it is put back at once. It is needed because mkostemp
  // makes the file with mode 0600; with a mask of 022 the fchmod below gives 0644, as a plain open
  // would.
  mode_t mask = umask(0);
  umask(mask);
  std::string error;
  size_t done = 0;
  while (error.empty() && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? strerror(errno) : "a short write";
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  // The data is forced to disk before the rename, so that a crash does not leave path naming an
  // incomplete file.
  if (error.empty() && (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0)) error = strerror(errno);
  if (close(fd) != 0 && error.empty()) error = strerror(errno);
  if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0) error = strerror(errno);
  // After a failed step path still holds the previous metrics, and only the temporary file goes.
  if (!error.empty()) unlink(temporary.c_str());
  return error;
}

std::vector<NightRun> night_runs(const std::vector<ListLine>& lines,
                                 const std::vector<LineResult>& results, double night_start) {
  std::vector<NightRun> runs;
  for (size_t k = 0; k < lines.size(); ++k) {
    NightRun run;
    run.line_number = lines[k].number;
    run.exit_code = results[k].code;
    run.figures = pelkaro::all::figures_of_report(results[k].report);
    // The run's own time wins over the runner's, which also covers starting the run and noticing
    // its end.
    run.seconds = run.figures.seconds.value_or(results[k].seconds);
    // A result without a start time takes the start of the night, so that its timestamp metric
    // does not point to 1970.
    run.started_at = results[k].started_at > 0 ? results[k].started_at : night_start;
    runs.push_back(run);
  }
  return runs;
}

double now(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

// Everything that can be refused is settled first: arguments, program, list, report, metrics
// folder, folder for the runs' reports. Then run_night does the runs, and their results feed the
// metrics, the table and the failure report in turn. Trouble with the report or the metrics is
// collected as text and told last, since the runs have already been done by then.
int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  pelkaro::all::RunnerSettings settings;
  settings.max_jobs = job_count(o);
  settings.program = find_program();
  settings.dry_run = o.dry_run;
  std::vector<ListLine> lines = read_list(o.list);
  if (!o.report.empty()) {
    // O_APPEND keeps the lines of earlier nights, and O_CLOEXEC keeps the descriptor out of the
    // runs, whose reports the runner copies here itself.
    settings.report_fd = open(o.report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (settings.report_fd < 0)
      refuse("cannot open the report " + o.report + ": " + strerror(errno));
  }
  if (!o.metrics.empty()) {
    size_t slash = o.metrics.rfind('/');
    // The slash is kept so that /night.prom gives the folder / and not an empty name.
    std::string folder = slash == std::string::npos ? "." : o.metrics.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      refuse("cannot write the metrics file " + o.metrics + ": " + strerror(errno));
    }
  }
  bool table = o.verbose || isatty(1) == 1;
  // A closed standard output must not end the night halfway; the runs get
  // the default back.
  signal(SIGPIPE, SIG_IGN);
  // Only these three uses need the runs' report lines; with none of them the name stays empty and
  // the runs get no -report.
  if (table || !o.metrics.empty() || settings.report_fd >= 0)
    settings.reports_folder = reports_folder();
  // The wall clock dates the night, while the monotonic one measures it, so that a clock set
  // during the night does not distort its length.
  double started_at = now(CLOCK_REALTIME), started = now(CLOCK_MONOTONIC);
  pelkaro::all::Night night = pelkaro::all::run_night(lines, settings);
  double seconds = now(CLOCK_MONOTONIC) - started;
  // The report texts are already in night.lines, so the folder can go before they are used.
  if (!settings.reports_folder.empty()) remove_folder(settings.reports_folder);

  int worst = 0;
  for (const LineResult& r : night.lines) worst = r.code > worst ? r.code : worst;
  std::vector<NightRun> runs = night_runs(lines, night.lines, started_at);
  std::string trouble;
  if (!night.report_error.empty()) {
    trouble += "! " + std::string(kMe) + ": cannot append to the report " + o.report + ": " +
               night.report_error + ".\n";
  }
  // A dry run leaves the metrics of the last real night in place.
  if (!o.metrics.empty() && !o.dry_run) {
    std::string error = write_metrics(
        o.metrics, pelkaro::all::night_metrics(runs, started_at, trouble.empty() ? worst : 3));
    if (!error.empty()) {
      trouble += "! " + std::string(kMe) + ": cannot write the metrics file " + o.metrics + ": " +
                 error + ".\n";
    }
  }
  if (table) {
    std::string text = pelkaro::all::night_table(runs, seconds);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  report_failures(lines, night.lines);
  std::fputs(trouble.c_str(), stderr);
  // Lifts a lower code to 3 and leaves a higher one: 1 becomes 3, 4 stays 4.
  if (!trouble.empty() && worst < 3) worst = 3;
  return worst;
}
