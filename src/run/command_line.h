// The banner, the usage screen and the command line.
#pragma once

#include <string>
#include <vector>

namespace pelkaro {

struct Run;

extern const char kBanner[];

// Prints the usage screen, waits for one key (or the end of input), then
// prints the examples.
void show_usage(Run& run);

// Reads the arguments (the program's own name left out) into run.opts, left
// to right. A -l opens the activity log at once. A value-taking option without
// its value prints the bad-argument message and ends the program with exit code 2.
void parse_command_line(Run& run, const std::vector<std::string>& args);

// The number conversion of option values: blanks and tabs skipped, one sign,
// the digits up to the first other character (none gives 0), reduced modulo
// 65536 to a 16-bit signed number.
int16_t option_number(const std::string& text);

}  // namespace pelkaro
