// Starts the real program (or any command) as a child process, the way a
// shell or cron would, for the tests that run the built binary.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace pelkaro {

// Starts `argv` (argv[0] the program's path) with standard input read from
// `in`, standard output and standard error written to `out` and `err`
// (made, or emptied first; "/dev/null" discards; `err` the same as `out`
// shares its file, as "2>&1" does), and the environment `env`,
// or this process's own when `env` is null. The child starts with every
// signal at its default and none blocked. Returns the child's pid, or -1
// when it could not be started.
pid_t spawn_program(const std::vector<std::string>& argv, const std::string& in,
                    const std::string& out, const std::string& err,
                    const std::vector<std::string>* env = nullptr);

// This process's environment without preloads, fault, pause or clock settings, and with
// `extra`: the environment of a child run. A program built with
// AddressSanitizer refuses a library preloaded in front of it unless told
// that the order is meant, so ASAN_OPTIONS says so.
std::vector<std::string> child_environment(const std::vector<std::string>& extra);

}  // namespace pelkaro

namespace pelkaro {

// As spawn_program, with the child's address space limited to
// `address_space` bytes, as `ulimit -v` limits it in a shell: the limit is
// set in the child between its fork and its exec.
pid_t spawn_program_with_memory_limit(const std::vector<std::string>& argv, const std::string& in,
                                      const std::string& out, const std::string& err,
                                      size_t address_space);

}  // namespace pelkaro

namespace pelkaro {

// The instant the tests take as now for the fixtures they date and the runs
// they start: noon, local time, of the day this test process began. A run
// started with fixed_clock() reads it as its clock's start, so a fixture
// dated "today" and a run hours later, past midnight, agree on the day.
int64_t test_now();

// The environment entries (for child_environment) that start a child's wall
// clock at test_now(): the preload library and PELKARO_CLOCK_AT.
std::vector<std::string> fixed_clock();

// The environment entries that pause a child at the `nth` call named `call`
// (create, write, ftruncate, fsync, close, rename, unlink) on a path ending
// in `path_tail`: it stops itself there before the call does anything and
// writes where it stopped to `note` when one is given. With fixed_clock().
std::vector<std::string> paused_at(const std::string& call, const std::string& path_tail, int nth,
                                   const std::string& note = "");

// Waits until the child `pid` has stopped itself or has ended. True when it
// is stopped (continue it with SIGCONT); false when it ended, with how in
// *status.
bool wait_until_stopped(pid_t pid, int* status);

}  // namespace pelkaro
