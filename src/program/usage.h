// The banner every run starts with, and the usage screen of a run without arguments.
#pragma once

#include "platform/console.h"

namespace pelkaro {

extern const char kBanner[];

// Prints the usage screen, waits for one key (or the end of input), then
// prints the examples.
void show_usage(Console& console);

}  // namespace pelkaro
