// The program's version, written here and nowhere else. The banner, the
// version line, the log's Begin and done lines and the archive title are built
// from it, and CMake reads the same line for the project and the package
// version, so the program and its package cannot disagree.
#pragma once

// A macro so that the banner and the version line join it at compile time;
// CMake reads it with a regular expression: keep it on one line, digits and
// one dot.
#define PELKARO_VERSION "2.01"

namespace pelkaro {

// How the texts name the program: "PELKARO v2.01".
inline constexpr char kNameAndVersion[] = "PELKARO v" PELKARO_VERSION;

}  // namespace pelkaro
