// The banner every run starts with, and the usage screen of a run without arguments.
#pragma once

#include "platform/console.h"

namespace pelkaro {

extern const char kBanner[];
// What --version prints: the program's name and version on one line.
extern const char kVersionLine[];

// Prints the usage screen, waits for one key (or the end of input) when the
// input is a terminal, then prints the examples.
void show_usage(Console& console);

}  // namespace pelkaro
