// Starts the real program (or any command) as a child process, the way a
// shell or cron would, for the tests that run the built binary.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelkaro {

// Starts `argv` (argv[0] the program's path) with standard input read from
// `in`, standard output and standard error written to `out` and `err`
// (made, or emptied first; "/dev/null" discards; `err` the same as `out`
// shares its file, as "2>&1" does), and the environment `env`,
// or this process's own when `env` is null. Returns the child's pid, or -1
// when it could not be started.
pid_t spawn_program(const std::vector<std::string>& argv, const std::string& in,
                    const std::string& out, const std::string& err,
                    const std::vector<std::string>* env = nullptr);

// This process's environment without preloads or fault settings, and with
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
