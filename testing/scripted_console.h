// A console for tests: output is captured, input comes from a script.
#pragma once

#include <string>

#include "platform/console.h"

namespace pelkaro {

class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(std::string input = "") : input_(std::move(input)) {}

  void write(std::string_view text) override {
    output_.append(text);
    standard_output_.append(text);
  }
  void write_alert(std::string_view line) override {
    output_.append(line);
    alerts_.append(line);
  }
  void flush() override {}
  bool input_is_terminal() override { return input_is_terminal_; }
  bool output_is_terminal() const override { return output_is_terminal_; }
  int read_key() override {
    if (at_ >= input_.size()) return -1;
    return static_cast<unsigned char>(input_[at_++]);
  }
  bool read_line(std::string* line) override {
    line->clear();
    if (at_ >= input_.size()) return false;
    while (at_ < input_.size() && input_[at_] != '\n') line->push_back(input_[at_++]);
    if (at_ < input_.size()) ++at_;
    return true;
  }

  // What a terminal that shows both standard output and standard error
  // shows: everything written, in order.
  const std::string& output() const { return output_; }
  // What went to standard output only.
  const std::string& standard_output() const { return standard_output_; }
  // What went to standard error: the failures' lines.
  const std::string& alerts() const { return alerts_; }
  void clear_output() {
    output_.clear();
    standard_output_.clear();
    alerts_.clear();
  }
  // Input from a file or a pipe rather than a person.
  void set_input_is_terminal(bool terminal) { input_is_terminal_ = terminal; }
  // Output that a person watches on a terminal (off by default: a file).
  void set_output_is_terminal(bool terminal) { output_is_terminal_ = terminal; }
  // Input not read yet.
  std::string unread() const { return input_.substr(at_); }

 private:
  std::string input_;
  size_t at_ = 0;
  std::string output_;
  std::string standard_output_;
  std::string alerts_;
  bool input_is_terminal_ = true;
  bool output_is_terminal_ = false;
};

}  // namespace pelkaro
