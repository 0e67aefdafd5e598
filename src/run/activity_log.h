// The activity log: one time-stamped line per report, appended to an optional
// DOS text file (CR LF line ends), and the console echo of the reports.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace pelkaro {

struct Run;

enum class LogLevel { kAlert = 0, kRepair = 1, kRun = 2, kDetail = 3, kSummary = 4 };

// Longest text a log line carries, so that a line never passes 255 characters
// plus its line end.
constexpr size_t kMaxLogText = 231;

// The open log file with its pending lines. Lines are buffered and written
// when the log is closed, replaced, or the buffer grows large; a failed write
// to the log is not reported and does not stop the run.
class ActivityLog {
 public:
  ~ActivityLog() { close(); }
  bool is_open() const { return file_ != nullptr; }
  // Makes `file` the log, closing (and flushing) any earlier one.
  void open(std::unique_ptr<File> file);
  // Ends the log: no more lines go anywhere until the next open().
  void close();
  void append(const std::string& line);

 private:
  void flush();
  std::unique_ptr<File> file_;
  std::string pending_;
};

// Reports `text`: refreshes run.local_now, echoes "\r%c %s\n" on the console
// when `echo` is on, and appends "%c %.2s %.3s %.8s PKRO %s" and a line end to
// the log when one is open. Every line feed of the line reaches the log as CR LF.
void log_line(Run& run, std::string_view text, bool echo, LogLevel level);

// The report of memory that cannot be had for `object` ("messages list",
// "users list", "messages buffer"): the shared prefix "! Error allocating
// memory for" in front, at level Alert with echo.
void log_no_memory(Run& run, const char* object);

// A report's text formatted the printf way (the program's texts carry their
// conversions: "Found %05d active msgs.").
std::string format_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Error opening %s." for a name, at level Alert with echo: the phases' report
// of a file they cannot open.
void log_open_error(Run& run, const std::string& name);

}  // namespace pelkaro
