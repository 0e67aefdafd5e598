// The command line, read into the settings of one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "platform/file_system.h"
#include "program/options.h"

namespace pelkaro {

// What the arguments ask for before anything else: -h, -? or --help the
// help, --version the version (in any place of an option, in any case; not
// as the value of one); otherwise a run.
enum class Request { kRun, kHelp, kVersion };
Request requested(const std::vector<std::string>& args);

// The value of the last -report on the line, before the line is read: the
// run then keeps its Alert lines from the start, for the record.
std::optional<std::string> report_file_named(const std::vector<std::string>& args);

struct CommandLine {
  // A word that is no option, or a value that does not do: the run says it
  // before anything is opened, and nothing else is read. Or the last option
  // came without its value (kMissingValue, the word upper-cased in
  // `detail`): the run says it once the logs before it are open.
  Failure failure;
  RunOptions options;
  // The value of every -l, in their order: the run opens each in its turn
  // (the last one stays), unless -n or -check stands anywhere on the line.
  std::vector<std::string> logs;
};

// Reads the arguments (the program's own name left out) and opens nothing.
// First every word and value is checked: a word that is no option is
// refused, a count from 1 to 32767 for -km, -mm and -ku, a number for -xu
// (option_value), a name that is not empty for -m, -u, -l, -w and -report,
// and a log or report that is none of the run's data files (the message
// file, the users file, with -s today's archive: the same file when both
// exist, else the same resolved name), nor a report that is the log; the
// first that does not do is returned as the line's failure, unsaid, and
// nothing else happens. Then the
// words are taken left to right, up to a last word without its value
// (the failure kMissingValue, not said here: the run says it once the logs
// before it are open). The names of -m, -u and -w are kept upper-cased, and
// `report` learns the form typed, for the lines about their files'
// failures (Reporter::typed_name).
CommandLine parse_command_line(const std::vector<std::string>& args, FileSystem& fs,
                               Reporter& report);

// The value of a numeric option: a whole decimal number, an optional sign
// and at least one digit, blanks and tabs around it allowed, from -32768 to
// 32767. No value for anything else ("sixty", "12abc", "1e3", "40000", "").
std::optional<int16_t> option_value(const std::string& text);

}  // namespace pelkaro
