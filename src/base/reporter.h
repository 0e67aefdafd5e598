// The reporter: every phase's one way to the operator. It owns the activity
// log (one time-stamped line per report, appended to an optional DOS text
// file with CR LF line ends), echoes reports on the console (the Alert
// lines, which begin with '!', on standard error, every other on standard
// output), carries the progress of the steps, and keeps the local time of the last
// report, which the archive prints in its title.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/progress.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/status.h"

namespace pelkaro {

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
  // Makes `file` (named `name`) the log, closing (and flushing) any earlier one.
  void open(std::unique_ptr<File> file, const std::string& name);
  // Ends the log: no more lines go anywhere until the next open().
  void close();
  void append(std::string_view line);
  // The buffer of the lines not yet written, for a line written straight
  // into it (while the log is open); line_written() after each.
  std::string& buffer() { return pending_; }
  void line_written();
  // The first failure of a write to the log, once, about the log's name;
  // ok when there is none (or it was taken).
  Status take_failure();

 private:
  void flush();
  void note_failure();
  std::unique_ptr<File> file_;
  std::string name_;
  std::string pending_;
  bool failed_ = false;
  Status new_failure_;
};

class Reporter {
 public:
  Reporter(Console& console, Clock& clock) : console_(console), clock_(clock), progress_(console) {}

  // Makes `file` (named `name`) the activity log, closing an earlier one.
  void open_log(std::unique_ptr<File> file, const std::string& name);
  // A log was asked for and cannot be had (reported by the caller).
  void log_refused() { log_lost_ = true; }
  void close_log();
  // True when a log was asked for but it could not be opened or written:
  // the sysop does not get the log, and the run ends with exit code 3.
  bool log_lost() const { return log_lost_; }
  bool log_is_open() const { return log_.is_open(); }

  // Reports `text`: refreshes local_now(), echoes "%c %s\n" on the console
  // when `echo` is on, as a line that starts over the progress (for an
  // Alert the line on standard error), and appends "%c %.2s %.3s %.8s PKRO %s" and a line end
  // to the log when one is open. The text is one line, shown safe: every
  // control byte (names, subjects and paths put into it bring their bytes
  // along) is shown as safe_text shows it, line feeds included, except one
  // line feed at its very end, which leaves an empty line after it.
  void report(std::string_view text, bool echo, LogLevel level);
  // Reports the text of `pieces`, one after the other, as report() reports
  // them joined, without joining them first: the log line is made straight
  // in the log's buffer. For the lines a pass reports by the thousand.
  void report_pieces(TextPieces pieces, bool echo, LogLevel level);
  // An Alert line, echoed: how every failure is reported.
  void alert(std::string_view text) { report(text, true, LogLevel::kAlert); }
  // Several Alert lines in one report, each shown safe as report() shows a
  // text and cut to kMaxLogText in the log; the lines after the first carry
  // the mark but no time stamp.
  void alert_lines(const std::vector<std::string>& lines);
  // The Alert of a file that failed: `what` ("Error opening"), the file's
  // name as typed_name() gives it and the system's reason: "Error opening
  // bbs/x.def: No such file or directory."
  void file_error(const std::string& what, const std::string& name, const std::string& reason);
  // `text`, then ": " and the system's reason when there is one, then ".".
  void alert_with_reason(const std::string& text, const std::string& reason);
  void open_error(const std::string& name, const std::string& reason) {
    file_error("Error opening", name, reason);
  }
  // The report of memory that cannot be had for `object` ("messages list",
  // "users list", "messages buffer"): the shared prefix "! Error allocating
  // memory for" in front.
  void no_memory(const char* object);

  // The line for a replaced file that had more names than its own (hard
  // links, `links` names in all): those keep the old content.
  void other_names(uint64_t links, const std::string& name);

  // From now on the text of every Alert line is kept as it reaches standard
  // error, one entry per line, without its '!' mark, the blank after it and
  // the line end: the run's record (-report) lists them.
  void keep_alerts() { keeping_alerts_ = true; }
  const std::vector<std::string>& alerts_kept() const { return alerts_kept_; }

  // The progress of the steps: drawn on a terminal, nowhere else.
  Progress& progress() { return progress_; }
  // Text on the console only, where the cursor stands: whole lines (the
  // dry run's account, the closing line).
  void show(std::string_view text) { progress_.text(text); }
  // A failure told on the console only, not in the log (the command line's
  // refusals): the line ends in front of it on standard output, where they
  // end the line that stands there, the rest on standard error.
  void show_failure(std::string_view text);

  // Keeps `typed`, a name as the sysop typed it on the command line, for
  // `name`, the same name upper-cased as the phases carry it.
  void name_typed_as(const std::string& name, const std::string& typed);
  // `name` (a name the phases carry, upper-cased) the way a line about the
  // file's failure shows it: a name kept by name_typed_as() as it was typed;
  // a name formed from one (a temporary file, the archive) with the typed
  // part in front and '/' between its parts; any other name as it is. So
  // "/SRV/BBS/HAMM.DEF" shows as "/srv/bbs/hamm.def", a name that exists.
  std::string typed_name(const std::string& name) const;

  // True when a report at `level` that is not echoed goes anywhere: a
  // caller with many such reports builds their texts only then.
  bool logs(LogLevel) const { return log_.is_open(); }

  // The local time of the last report (or of refresh_time()). The clock's
  // seconds are read every time, the local time and the log's time stamp
  // are made again only when the second has changed.
  const LocalTime& local_now() const { return local_now_; }
  void refresh_time();

 private:
  Console& console_;
  Clock& clock_;
  Progress progress_;
  void check_log();
  // Reports `shown`, whose line feeds are the program's own.
  void emit(std::string_view shown, bool echo, LogLevel level);
  // The echo of a report, "%c %s\n" made, on the console.
  void echo_line(std::string_view echoed, LogLevel level);
  // Starts a log line in the log's buffer: the mark and the time stamp.
  std::string& start_log_line(char mark);
  void alert_on_console(std::string_view line);
  void write_alert(std::string_view lines);
  void keep_typed(const std::string& name, const std::string& typed);

  ActivityLog log_;
  bool log_lost_ = false;
  LocalTime local_now_;
  std::optional<int64_t> local_now_of_;  // the second local_now_ and stamp_ stand for
  // The head of a log line: its mark, then the time stamp " dd Mon
  // hh:mm:ss PKRO " (the mark is put in for each line).
  char stamp_[33] = {};
  size_t stamp_length_ = 1;
  std::string shown_;  // the echo of the report at hand, kept for its capacity
  bool keeping_alerts_ = false;
  std::vector<std::string> alerts_kept_;
  // The command line's names, upper-cased, each with its typed form.
  std::vector<std::pair<std::string, std::string>> typed_names_;
};

// A report's text formatted the printf way (the program's texts carry their
// conversions: "Found %05d active msgs.").
std::string format_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pelkaro
