// The console of the host: standard output and standard input.
//
// Output is buffered and pushed out when the buffer fills, before input is
// read, and at the end; on a terminal it is pushed out at every write so that
// the carriage-return progress lines show as they change.
#pragma once

#include <string>

#include "platform/console.h"

namespace pelkaro {

class RealConsole : public Console {
 public:
  RealConsole();
  ~RealConsole() override;
  void write(std::string_view text) override;
  void flush() override;
  int read_key() override;
  bool read_line(std::string* line) override;

 private:
  bool terminal_out_;
  std::string pending_;
};

}  // namespace pelkaro
