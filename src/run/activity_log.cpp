/*
 * Formats reports and passes them to the console, the log file or both. log_line builds a stamped
 * line and hands it to ActivityLog, which gathers lines in memory and writes them in blocks.
 * Closing the log writes what is left, so every path that ends or replaces a log goes through
 * close().
 */
#include "run/activity_log.h"

#include <cstdarg>
#include <cstdio>

#include "run/run.h"

namespace pelkaro {
namespace {

// Indexed by the value of LogLevel, so a new level needs its mark at the same position.
constexpr char kMarks[] = "!*+: ";
constexpr size_t kFlushAt = 16 * 1024;

}  // namespace

void ActivityLog::open(std::unique_ptr<File> file) {
  close();
  file_ = std::move(file);
}

void ActivityLog::close() {
  if (!file_) return;
  // Must come before the file is released, since flush() writes only while file_ is set.
  flush();
  file_->close();
  file_.reset();
}

void ActivityLog::append(const std::string& line) {
  if (!file_) return;
  pending_ += line;
  if (pending_.size() >= kFlushAt) flush();
}

void ActivityLog::flush() {
  if (file_ && !pending_.empty()) file_->write(pending_.data(), pending_.size());
  // Cleared even when the write failed: those lines are dropped, not tried again.
  pending_.clear();
}

void log_line(Run& run, std::string_view text, bool echo, LogLevel level) {
  run.local_now = run.platform.clock.local_time(run.platform.clock.now());
  char mark = kMarks[static_cast<int>(level)];
  if (echo) {
    std::string shown = "\r";
    shown += mark;
    shown += ' ';
    shown += text;
    shown += '\n';
    run.platform.console.write(shown);
  }
  if (!run.log.is_open()) return;
  const LocalTime& t = run.local_now;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%c %02d %.3s %02d:%02d:%02d PKRO ", mark, t.mday % 100,
                month_abbreviation(t.mon), t.hour % 100, t.min % 100, t.sec % 100);
  std::string line = stamp;
  // Cut before line feeds are expanded, so each still counts as one character here.
  std::string_view cut = text.substr(0, kMaxLogText);
  for (char c : cut) {
    if (c == '\n') {
      line += "\r\n";
    } else {
      line += c;
    }
  }
  line += "\r\n";
  run.log.append(line);
}

std::string format_report(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters and the terminating zero.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void log_no_memory(Run& run, const char* object) {
  log_line(run, std::string("! Error allocating memory for ") + object + ".", true,
           LogLevel::kAlert);
}

void log_open_error(Run& run, const std::string& name) {
  log_line(run, "Error opening " + name + ".", true, LogLevel::kAlert);
}

}  // namespace pelkaro
