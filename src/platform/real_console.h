// The console of the host: standard output, standard error and standard input.
//
// Output is buffered and pushed out when the buffer fills, before input is
// read, and at the end; on a terminal it is pushed out at every write so that
// the carriage-return progress lines show as they change. Off a terminal the
// failures' lines also go to standard error.
#pragma once

#include <string>

#include "platform/console.h"

namespace pelkaro {

class RealConsole : public Console {
 public:
  RealConsole();
  ~RealConsole() override;
  void write(std::string_view text) override;
  void write_alert(std::string_view line) override;
  void flush() override;
  int read_key() override;
  bool read_line(std::string* line) override;
  bool input_is_terminal() override;

  bool output_is_terminal() const override { return terminal_out_; }

 private:
  bool terminal_out_;
  std::string pending_;
};

}  // namespace pelkaro
