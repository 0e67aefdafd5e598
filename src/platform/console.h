// The console: output, the failures' lines, one key without echo, and a line
// typed at a prompt.
#pragma once

#include <string>
#include <string_view>

namespace pelkaro {

class Console {
 public:
  virtual ~Console() = default;
  // Text for standard output.
  virtual void write(std::string_view text) = 0;
  // A failure's lines ("! Error opening ...\n"), for standard error and
  // nowhere else, on a terminal and off it: a cron job that throws its
  // output away still mails its failures, and "2>&1" has each of them
  // once. Standard output is pushed out first, so that a terminal (or a
  // file that takes both) shows everything in the order it was written.
  virtual void write_alert(std::string_view line) = 0;
  // Pushes buffered output out (before a prompt, at the end of the program).
  virtual void flush() = 0;
  // Waits for one key and returns it, or -1 when the input has ended.
  // Never echoes the key.
  virtual int read_key() = 0;
  // Reads one line (without its line end); false when the input has ended
  // before any character of a line.
  virtual bool read_line(std::string* line) = 0;
  // Whether a person can answer: the usage screen waits for a key only then.
  virtual bool input_is_terminal() = 0;
  // Whether the output goes to a terminal, where a person looks at it: the
  // pictures meant for the eye (the age histogram) are drawn only then.
  virtual bool output_is_terminal() const = 0;
};

}  // namespace pelkaro
