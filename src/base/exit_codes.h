// The exit codes of the program, decided in one place: the run sequence.
#pragma once

namespace pelkaro {

constexpr int kExitOk = 0;
// The message file's HEADER record is inconsistent (repair it with -fix).
constexpr int kExitInconsistentHeader = 1;
// A value-taking option without its value, or memory for a table that cannot be had.
constexpr int kExitBadArgumentOrMemory = 2;
// A data file could not be safely rewritten or replaced; it was left as it was.
constexpr int kExitDataFailure = 3;
// The health check (-check) found something wrong with the files it read.
constexpr int kExitProblemsFound = 4;

}  // namespace pelkaro
