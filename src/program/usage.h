// The banner every run starts with, the usage screen of a run without
// arguments, and what --help and --version print.
#pragma once

#include "base/progress.h"
#include "platform/console.h"

namespace pelkaro {

extern const char kBanner[];
// What --version prints: the program's name and version, then its licence.
extern const char kVersionText[];
// What -h, -? and --help print: every option with its range and default,
// where the lines go, the exit codes and the manual page.
extern const char kHelpText[];

// Prints the usage screen, waits for one key (or the end of input) when both
// the input and the output are a terminal, then prints the examples.
void show_usage(Console& console, Progress& progress);

}  // namespace pelkaro
