// The console: formatted output, one key without echo, and a line typed at a prompt.
#pragma once

#include <string>
#include <string_view>

namespace pelkaro {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // A failure's line ("! Error opening ...\n"), written after its echo on
  // the console: off a terminal it also goes to standard error, so that a
  // cron job that sends its output to /dev/null still mails its failures.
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
