// The console of the host: standard output, standard error and standard input.
//
// Output is buffered and pushed out when the buffer fills, before input is
// read, before a failure's line goes to standard error, and at the end; on a
// terminal it is pushed out at every write so that the carriage-return
// progress lines show as they change. A write to standard output that fails
// is remembered, for the program's end to report.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/status.h"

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
  // Ok when every write went out; else, after the first write that failed,
  // why standard output could not be written (an I/O error, "No space left
  // on device").
  const Status& output_status() const { return output_status_; }

 private:
  bool terminal_out_;
  std::string pending_;
  Status output_status_;
};

}  // namespace pelkaro
