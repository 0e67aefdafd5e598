// The command line, read into the settings of one run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/reporter.h"
#include "platform/file_system.h"
#include "program/options.h"

namespace pelkaro {

struct CommandLine {
  RunOptions options;
  // False when a value-taking option came without its value: the
  // bad-argument message has been printed and the run ends with exit code 2.
  bool complete = true;
};

// Reads the arguments (the program's own name left out) left to right. A -l
// opens the activity log at once through `report`, and "Begin PELKARO v2.01"
// is its first line.
CommandLine parse_command_line(const std::vector<std::string>& args, FileSystem& fs,
                               Reporter& report);

// The number conversion of option values: blanks and tabs skipped, one sign,
// the digits up to the first other character (none gives 0), reduced modulo
// 65536 to a 16-bit signed number.
int16_t option_number(const std::string& text);

}  // namespace pelkaro
