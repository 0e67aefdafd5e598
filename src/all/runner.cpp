#include "all/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace pelkaro::all {

namespace {

double clock_seconds(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string signal_name(int sig) {
  const char* name = sigabbrev_np(sig);
  return name != nullptr ? name : std::to_string(sig);
}

// All of a file that this process holds open, from its start.
std::string contents_of(int fd) {
  std::string out;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Going {
  size_t line;
  int out_fd, err_fd;
  double started;
};

class Runner {
 public:
  Runner(const std::vector<ListLine>& lines, const RunnerSettings& settings)
      : lines_(lines), settings_(settings), ended_(lines.size(), false) {
    night_.lines.resize(lines.size());
  }
  Night run();

 private:
  void block_signals();
  bool start(size_t k, const std::vector<std::string>& words);
  void wait_for_event();
  void reap_ended();
  void ended(pid_t pid, int status);
  void take_report(size_t k);
  void show_outputs();
  std::string report_path(size_t k) const {
    return settings_.reports_folder + "/" + std::to_string(k) + ".json";
  }

  const std::vector<ListLine>& lines_;
  const RunnerSettings& settings_;
  Night night_;
  std::vector<bool> ended_;
  std::vector<std::string> outputs_;
  std::map<pid_t, Going> going_;
  sigset_t waited_{}, original_mask_{};
  int stopped_by_ = 0;
  size_t shown_ = 0;
  int dev_null_ = -1;
};

// The signals this waits for with sigwaitinfo: a run that ends, and the
// ones that stop the night (a signal ignored at the start stays ignored,
// as it would for a shell script). Blocked before the first run starts, so
// that none is missed; the runs get the mask this process was given.
void Runner::block_signals() {
  signal(SIGCHLD, SIG_DFL);
  sigemptyset(&waited_);
  sigaddset(&waited_, SIGCHLD);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&waited_, sig);
  }
  sigprocmask(SIG_BLOCK, &waited_, &original_mask_);
  // The runs start with SIGINT ignored, as the runs of a script do: a ^C on
  // the terminal reaches this process, which stops them with SIGTERM. The
  // kernel still queues a blocked signal that is ignored, for sigwaitinfo.
  if (sigismember(&waited_, SIGINT) == 1) signal(SIGINT, SIG_IGN);
}

Night Runner::run() {
  block_signals();
  dev_null_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  outputs_.resize(lines_.size());
  size_t next = 0;
  while (next < lines_.size() && stopped_by_ == 0) {
    if (going_.size() >= static_cast<size_t>(settings_.max_jobs)) {
      wait_for_event();
      continue;
    }
    size_t k = next;
    SplitLine split = split_words(lines_[k].text);
    if (!split.ok) {
      night_.lines[k].note = "! pelkaro-all: " + split.error + ": not run.";
      night_.lines[k].code = 2;
      ended_[k] = true;
      ++next;
      show_outputs();
      continue;
    }
    if (!start(k, split.words)) {
      if (!going_.empty() && !ended_[k]) {
        wait_for_event();  // out of descriptors: try again once a run has ended
        continue;
      }
      ended_[k] = true;
      show_outputs();
    }
    ++next;
  }
  while (!going_.empty()) wait_for_event();
  for (size_t k = next; k < lines_.size(); ++k) {
    night_.lines[k].note =
        "! pelkaro-all: stopped by SIG" + signal_name(stopped_by_) + ": not run.";
    night_.lines[k].code = 3;
    ended_[k] = true;
  }
  show_outputs();
  // The signals stay blocked: one that comes now finds the night over, and
  // the report is still written.
  if (dev_null_ >= 0) close(dev_null_);
  return std::move(night_);
}

// Starts line k; false when it could not be: then either nothing is
// recorded (no descriptor for its output, worth another try) or the line
// has ended with exit code 3 and a note.
bool Runner::start(size_t k, const std::vector<std::string>& words) {
  int out = memfd_create("pelkaro-all-stdout", MFD_CLOEXEC);
  int err = out < 0 ? -1 : memfd_create("pelkaro-all-stderr", MFD_CLOEXEC);
  if (err < 0) {
    int why = errno;
    if (out >= 0) close(out);
    if (!going_.empty() && (why == EMFILE || why == ENFILE)) return false;
    night_.lines[k].code = 3;
    night_.lines[k].note =
        std::string("! pelkaro-all: cannot keep the run's output: ") + strerror(why) + ": not run.";
    ended_[k] = true;
    return false;
  }
  std::vector<std::string> args{settings_.program};
  if (settings_.dry_run) args.push_back("-n");
  if (!settings_.reports_folder.empty()) {
    args.push_back("-report");
    args.push_back(report_path(k));
  }
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, dev_null_, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &original_mask_);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  night_.lines[k].started_at = clock_seconds(CLOCK_REALTIME);
  double started = clock_seconds(CLOCK_MONOTONIC);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, settings_.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close(out);
    close(err);
    night_.lines[k].code = 3;
    night_.lines[k].note =
        "! pelkaro-all: cannot run " + settings_.program + ": " + strerror(rc) + ": not run.";
    ended_[k] = true;
    return false;
  }
  going_[pid] = Going{k, out, err, started};
  return true;
}

void Runner::wait_for_event() {
  siginfo_t info;
  int sig = sigwaitinfo(&waited_, &info);
  if (sig == SIGCHLD) {
    reap_ended();
  } else if (sig > 0) {
    stopped_by_ = sig;
    for (const auto& run : going_) kill(run.first, SIGTERM);
  }
}

void Runner::reap_ended() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) break;
    ended(pid, status);
  }
  show_outputs();
}

void Runner::ended(pid_t pid, int status) {
  auto it = going_.find(pid);
  if (it == going_.end()) return;
  Going run = it->second;
  going_.erase(it);
  LineResult& result = night_.lines[run.line];
  result.seconds = clock_seconds(CLOCK_MONOTONIC) - run.started;
  if (WIFSIGNALED(status)) {
    result.code = 3;
    result.note = "killed by SIG" + signal_name(WTERMSIG(status));
  } else {
    result.code = WEXITSTATUS(status);
  }
  outputs_[run.line] = contents_of(run.out_fd);
  result.errors = contents_of(run.err_fd);
  close(run.out_fd);
  close(run.err_fd);
  if (!settings_.reports_folder.empty()) take_report(run.line);
  ended_[run.line] = true;
}

// Reads the run's own report, removes it, and appends it to -report FILE
// in one write, so that runs that share FILE never interleave.
void Runner::take_report(size_t k) {
  std::string path = report_path(k);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  night_.lines[k].report = contents_of(fd);
  close(fd);
  unlink(path.c_str());
  const std::string& line = night_.lines[k].report;
  if (settings_.report_fd < 0 || line.empty() || !night_.report_error.empty()) return;
  ssize_t n = write(settings_.report_fd, line.data(), line.size());
  if (n != static_cast<ssize_t>(line.size())) {
    night_.report_error = n < 0 ? strerror(errno) : "a short write";
  }
}

void Runner::show_outputs() {
  while (shown_ < lines_.size() && ended_[shown_]) {
    if (!outputs_[shown_].empty()) write_all(1, outputs_[shown_]);
    std::string().swap(outputs_[shown_]);
    ++shown_;
  }
}

}  // namespace

Night run_night(const std::vector<ListLine>& lines, const RunnerSettings& settings) {
  return Runner(lines, settings).run();
}

}  // namespace pelkaro::all
