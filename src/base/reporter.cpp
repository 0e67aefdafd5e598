#include "base/reporter.h"

#include <cstdarg>
#include <cstdio>

namespace pelkaro {
namespace {

constexpr char kMarks[] = "!*+: ";
constexpr size_t kFlushAt = 16 * 1024;

}  // namespace

void ActivityLog::open(std::unique_ptr<File> file, const std::string& name) {
  close();
  file_ = std::move(file);
  name_ = name;
  failed_ = false;
}

void ActivityLog::close() {
  if (!file_) return;
  flush();
  file_->close();
  note_failure();
  file_.reset();
}

void ActivityLog::note_failure() {
  if (failed_ || !file_ || file_->ok()) return;
  failed_ = true;
  new_failure_ = name_ + ": " + file_->error();
}

std::optional<std::string> ActivityLog::take_failure() {
  std::optional<std::string> failure = std::move(new_failure_);
  new_failure_.reset();
  return failure;
}

void ActivityLog::append(std::string_view line) {
  if (!file_) return;
  pending_ += line;
  if (pending_.size() >= kFlushAt) flush();
}

void ActivityLog::flush() {
  if (file_ && !pending_.empty()) file_->write(pending_.data(), pending_.size());
  pending_.clear();
  note_failure();
}

void Reporter::open_log(std::unique_ptr<File> file, const std::string& name) {
  if (file) {
    log_.open(std::move(file), name);
  } else {
    log_.close();
  }
  check_log();
}

void Reporter::close_log() {
  log_.close();
  check_log();
}

// The first write to the log that failed is told once, on the console only.
void Reporter::check_log() {
  if (std::optional<std::string> failure = log_.take_failure()) {
    log_lost_ = true;
    const std::string line = "! Error writing log " + *failure + ".\n";
    console_.write("\r" + line);
    console_.write_alert(line);
  }
}

void Reporter::refresh_time() {
  const int64_t seconds = clock_.now();
  if (local_now_of_ == seconds) return;
  local_now_of_ = seconds;
  local_now_ = clock_.local_time(seconds);
  const LocalTime& t = local_now_;
  std::snprintf(stamp_, sizeof stamp_, " %02d %.3s %02d:%02d:%02d PKRO ", t.mday % 100,
                month_abbreviation(t.mon), t.hour % 100, t.min % 100, t.sec % 100);
}

void Reporter::report(std::string_view text, bool echo, LogLevel level) {
  refresh_time();
  char mark = kMarks[static_cast<int>(level)];
  if (echo) {
    std::string shown = "\r";
    shown += mark;
    shown += ' ';
    shown += text;
    shown += '\n';
    console_.write(shown);
    if (level == LogLevel::kAlert) console_.write_alert(shown.substr(1));
  }
  if (!log_.is_open()) return;
  std::string& line = log_line_;  // kept for its capacity
  line.assign(1, mark);
  line += stamp_;
  std::string_view cut = text.substr(0, kMaxLogText);
  // Every line feed becomes CR LF.
  for (size_t feed; (feed = cut.find('\n')) != std::string_view::npos;) {
    line.append(cut.data(), feed).append("\r\n");
    cut.remove_prefix(feed + 1);
  }
  line.append(cut.data(), cut.size());
  line += "\r\n";
  log_.append(line);
  check_log();
}

void Reporter::other_names(uint64_t links, const std::string& name) {
  if (links <= 1) return;
  const uint64_t others = links - 1;
  alert(name + " had " + std::to_string(others) + " other name" +
        (others == 1 ? " (a hard link): it keeps" : "s (hard links): they keep") +
        " the old content.");
}

void Reporter::show_failure(std::string_view text) {
  console_.write(text);
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  console_.write_alert(text);
}

void Reporter::alert_with_reason(const std::string& text, const std::string& reason) {
  alert(text + (reason.empty() ? "" : ": " + reason) + ".");
}

void Reporter::file_error(const std::string& what, const std::string& name,
                          const std::string& reason) {
  alert_with_reason(what + " " + name, reason);
}

void Reporter::no_memory(const char* object) {
  alert(std::string("! Error allocating memory for ") + object + ".");
}

std::string format_report(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace pelkaro

namespace pelkaro {

std::string five_digits(int value) {
  char digits[12];
  int n = 0;
  // The magnitude as unsigned, so that the most negative int has one too.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  const int width = value < 0 ? 4 : 5;
  std::string text = value < 0 ? "-" : "";
  if (n < width) text.append(static_cast<size_t>(width - n), '0');
  while (n > 0) text += digits[--n];
  return text;
}

}  // namespace pelkaro
