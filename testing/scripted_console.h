// A console for tests: output is captured, input comes from a script.
#pragma once

#include <string>

#include "platform/console.h"

namespace pelkaro {

class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(std::string input = "") : input_(std::move(input)) {}

  void write(std::string_view text) override { output_.append(text); }
  void flush() override {}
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

  const std::string& output() const { return output_; }
  void clear_output() { output_.clear(); }
  // Input not read yet.
  std::string unread() const { return input_.substr(at_); }

 private:
  std::string input_;
  size_t at_ = 0;
  std::string output_;
};

}  // namespace pelkaro
