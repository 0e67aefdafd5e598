// The console off a terminal (a pipe, a file, cron's mail): whole lines only.
//
// On a terminal a progress text starts with a carriage return so that the
// next one overwrites it, and "ESC [K" clears what is left of a line. In a
// file both are noise: this console keeps, of every line, what a terminal
// would show last, and passes on only the lines that end in a line feed.
// Progress that a later text overwrites, and cursor codes, never reach the
// console below. A partial line pushed out by flush() (a prompt before
// input is read) stays shown, and the next carriage return starts a new line.
// The failures' lines go to standard error as they are.
#pragma once

#include <string>

#include "platform/console.h"

namespace pelkaro {

class WholeLineConsole : public Console {
 public:
  explicit WholeLineConsole(Console& inner) : inner_(inner) {}

  void write(std::string_view text) override;
  void write_alert(std::string_view line) override { inner_.write_alert(line); }
  void flush() override;
  int read_key() override;
  bool read_line(std::string* line) override;
  bool input_is_terminal() override { return inner_.input_is_terminal(); }
  // Whole lines are what goes where no terminal is.
  bool output_is_terminal() const override { return false; }

 private:
  Console& inner_;
  std::string line_;         // the current line, as a terminal would show it now
  bool line_shown_ = false;  // part of the current line was pushed out already
  int escape_ = 0;           // bytes of "ESC [" seen of a cursor code
  std::string out_;          // what one write passes on
};

}  // namespace pelkaro
