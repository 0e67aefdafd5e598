/*
 * Starts child processes and prepares the environment they run in. The plain start uses
 * posix_spawn, while the memory-limited one forks so that the child can limit itself before its
 * exec. Both return at once, leaving the caller to wait for the pid. The entries from
 * fixed_clock() or paused_at() are meant to pass through child_environment() as `extra`, and a
 * child paused that way is awaited with wait_until_stopped().
 */
#include "support/spawn_program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

extern char** environ;

namespace pelkaro {

pid_t spawn_program(const std::vector<std::string>& argv, const std::string& in,
                    const std::string& out, const std::string& err,
                    const std::vector<std::string>* env) {
  std::vector<char*> args, envp;
  // The pointers borrow the strings of `argv`, which has to hold at least the program's path. The
  // cast only meets the exec interface, which takes char*.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Opening the same file twice would give two independent offsets, and each stream would write
  // over the other's output.
  if (err == out) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);  // as "2>&1" gives
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Every signal at its default and none blocked, as a terminal starts a
  // program: a test run from a script started with & (SIGINT and SIGQUIT
  // ignored) signals its children the same.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno. It does not search PATH, and an
  // `env` that points to an empty vector gives the child an empty environment, not this process's.
  const int spawned =
      posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env ? envp.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace pelkaro

namespace pelkaro {

pid_t spawn_program_with_memory_limit(const std::vector<std::string>& argv, const std::string& in,
                                      const std::string& out, const std::string& err,
                                      size_t address_space) {
  // Everything the child needs is made before the fork: after it, only
  // calls that allocate nothing.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const rlimit limit = {address_space, address_space};
  const pid_t pid = fork();
  // The parent leaves here with the child's pid, or with -1 when the fork failed; what follows
  // runs only in the child.
  if (pid != 0) return pid;
  const int in_fd = open(in.c_str(), O_RDONLY);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
    // _exit skips the exit handlers and buffered output inherited from the test process. The
    // caller sees 126 when a redirection or the limit failed, and 127 when the exec did.
    _exit(126);
  }
  execve(args[0], args.data(), environ);
  _exit(127);
}

}  // namespace pelkaro

namespace pelkaro {

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  std::string asan = "verify_asan_link_order=0";
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("ASAN_OPTIONS=", 0) == 0) {
      // 13 is the length of "ASAN_OPTIONS=". Options already set are kept in front:
      // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0".
      asan = var.substr(13) + ":" + asan;
    } else if (var.rfind("LD_PRELOAD=", 0) != 0 && var.rfind("PELKARO_FAULT_", 0) != 0 &&
               var.rfind("PELKARO_PAUSE_", 0) != 0 && var.rfind("PELKARO_CLOCK_", 0) != 0) {
      env.push_back(var);
    }
  }
  env.push_back("ASAN_OPTIONS=" + asan);
  // Added after the filter, so preload, clock and pause entries in `extra` reach the child.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace pelkaro

namespace pelkaro {

int64_t test_now() {
  // Worked out once, on the first call, so every later call returns the same instant even after
  // midnight.
  static const int64_t noon = [] {
    const std::time_t start = std::time(nullptr);
    std::tm tm = {};
    localtime_r(&start, &tm);
    tm.tm_hour = 12;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // Lets mktime decide whether summer time holds at noon, which can differ from the start time
    // on a changeover day.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
  }();
  return noon;
}

std::vector<std::string> fixed_clock() {
  return {std::string("LD_PRELOAD=") + PELKARO_FAULT_PRELOAD,
          "PELKARO_CLOCK_AT=" + std::to_string(test_now())};
}

std::vector<std::string> paused_at(const std::string& call, const std::string& path_tail, int nth,
                                   const std::string& note) {
  std::vector<std::string> env = fixed_clock();
  env.push_back("PELKARO_PAUSE_CALL=" + call);
  env.push_back("PELKARO_PAUSE_PATH=" + path_tail);
  env.push_back("PELKARO_PAUSE_AT=" + std::to_string(nth));
  if (!note.empty()) env.push_back("PELKARO_PAUSE_NOTE=" + note);
  return env;
}

bool wait_until_stopped(pid_t pid, int* status) {
  for (;;) {
    // WUNTRACED makes waitpid report a stopped child too. A child that has ended is reaped here
    // and must not be waited for again; on an error other than EINTR, *status is not filled in.
    const pid_t got = waitpid(pid, status, WUNTRACED);
    if (got == pid) return WIFSTOPPED(*status);
    if (got < 0 && errno != EINTR) return false;
  }
}

}  // namespace pelkaro
