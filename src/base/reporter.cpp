#include "base/reporter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "base/safe_text.h"
#include "platform/host_path.h"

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
  new_failure_ = file_->status().about(name_);
}

Status ActivityLog::take_failure() {
  Status failure = std::move(new_failure_);
  new_failure_ = Status();
  return failure;
}

void ActivityLog::append(std::string_view line) {
  if (!file_) return;
  pending_ += line;
  line_written();
}

void ActivityLog::line_written() {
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
  const Status failure = log_.take_failure();
  if (failure.ok()) return;
  log_lost_ = true;
  alert_on_console("! Error writing log " + safe_text(failure.file()) + ": " + failure.reason() +
                   ".\n");
}

// The start of every report's line goes to standard output, over whatever
// progress stands on the line there; the line itself to standard error.
void Reporter::alert_on_console(std::string_view line) {
  progress_.line_start();
  write_alert(line);
}

// Every Alert line reaches standard error here, and is kept when asked.
void Reporter::write_alert(std::string_view lines) {
  console_.write_alert(lines);
  if (!keeping_alerts_) return;
  while (!lines.empty()) {
    const size_t feed = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, feed);
    lines.remove_prefix(std::min(feed + 1, lines.size()));
    if (!line.empty() && line.front() == '!') line.remove_prefix(1);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty()) alerts_kept_.emplace_back(line);
  }
}

void Reporter::refresh_time() {
  const int64_t seconds = clock_.now();
  if (local_now_of_ == seconds) return;
  local_now_of_ = seconds;
  local_now_ = clock_.local_time(seconds);
  const LocalTime& t = local_now_;
  const int made =
      std::snprintf(stamp_ + 1, sizeof stamp_ - 1, " %02d %.3s %02d:%02d:%02d PKRO ", t.mday % 100,
                    month_abbreviation(t.mon), t.hour % 100, t.min % 100, t.sec % 100);
  stamp_length_ = 1 + (made < 0 ? 0 : std::min(static_cast<size_t>(made), sizeof stamp_ - 2));
}

namespace {

// Whether the text of `pieces` ends in a line feed.
bool ends_in_feed(TextPieces pieces) {
  for (auto piece = std::rbegin(pieces); piece != std::rend(pieces); ++piece) {
    if (!piece->empty()) return piece->back() == '\n';
  }
  return false;
}

// Appends to `to` in one go: `head`, the text of `pieces` (`length` bytes,
// a line feed at its very end left off) cut to `most` and shown safe where
// it stands (the byte after the cut still counts as the second of a pair),
// and `tail`.
void append_safe_line(std::string& to, std::string_view head, TextPieces pieces, size_t length,
                      size_t most, std::string_view tail) {
  const size_t kept = std::min(length, most);
  const size_t looked_at = std::min(length, most + 1);
  const size_t at = to.size();
  to.resize(at + head.size() + std::max(looked_at, kept + tail.size()));
  char* out = to.data() + at;
  out += head.copy(out, head.size());
  copy_pieces(out, pieces, looked_at);
  show_safe(out, looked_at);
  out += kept;
  out += tail.copy(out, tail.size());
  to.resize(static_cast<size_t>(out - to.data()));
}

}  // namespace

void Reporter::report(std::string_view text, bool echo, LogLevel level) {
  report_pieces({text}, echo, level);
}

// The log line goes into the log's buffer at once: the text is copied there
// and shown safe in place, cut to its length, and ended.
void Reporter::report_pieces(TextPieces pieces, bool echo, LogLevel level) {
  refresh_time();
  const char mark = kMarks[static_cast<int>(level)];
  const bool closing_feed = ends_in_feed(pieces);
  const size_t length = length_of(pieces) - closing_feed;
  if (echo) {
    const char head[] = {mark, ' '};
    shown_.clear();
    append_safe_line(shown_, std::string_view(head, sizeof head), pieces, length, length,
                     closing_feed ? "\n\n" : "\n");
    echo_line(shown_, level);
  }
  if (!log_.is_open()) return;
  // The mark and the time stamp in front; an empty line after a closing feed.
  stamp_[0] = mark;
  append_safe_line(log_.buffer(), std::string_view(stamp_, stamp_length_), pieces, length,
                   kMaxLogText, closing_feed ? "\r\n\r\n" : "\r\n");
  log_.line_written();
  check_log();
}

void Reporter::alert_lines(const std::vector<std::string>& lines) {
  shown_.clear();
  for (const std::string& line : lines) {
    if (!shown_.empty()) shown_ += "\n! ";
    append_safe(shown_, line);
  }
  emit(shown_, true, LogLevel::kAlert);
}

void Reporter::echo_line(std::string_view echoed, LogLevel level) {
  if (level == LogLevel::kAlert) {
    alert_on_console(echoed);
  } else {
    progress_.line_start();
    progress_.text(echoed);
  }
}

std::string& Reporter::start_log_line(char mark) {
  stamp_[0] = mark;
  return log_.buffer().append(stamp_, stamp_length_);
}

void Reporter::emit(std::string_view shown, bool echo, LogLevel level) {
  refresh_time();
  const char mark = kMarks[static_cast<int>(level)];
  if (echo) {
    std::string echoed(1, mark);
    echoed += ' ';
    echoed += shown;
    echoed += '\n';
    echo_line(echoed, level);
  }
  if (!log_.is_open()) return;
  std::string& line = start_log_line(mark);
  // Every line feed becomes CR LF; each line's text is cut to kMaxLogText
  // (a line after the first also carries its mark and a blank).
  size_t most = kMaxLogText;
  for (size_t feed; (feed = shown.find('\n')) != std::string_view::npos; most = kMaxLogText + 2) {
    line.append(shown.data(), std::min(feed, most)).append("\r\n");
    shown.remove_prefix(feed + 1);
  }
  line.append(shown.data(), std::min(shown.size(), most));
  line += "\r\n";
  log_.line_written();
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
  size_t ends = 0;
  while (ends < text.size() && (text[ends] == '\n' || text[ends] == '\r')) ++ends;
  if (ends > 0) progress_.text(text.substr(0, ends));
  write_alert(text.substr(ends));
}

void Reporter::alert_with_reason(const std::string& text, const std::string& reason) {
  alert(text + (reason.empty() ? "" : ": " + reason) + ".");
}

void Reporter::file_error(const std::string& what, const std::string& name,
                          const std::string& reason) {
  alert_with_reason(what + " " + typed_name(name), reason);
}

void Reporter::name_typed_as(const std::string& name, const std::string& typed) {
  if (name.size() != typed.size()) return;  // not the same name in another case
  keep_typed(name, typed);
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) keep_typed(name.substr(0, cut + 1), typed.substr(0, cut + 1));
}

void Reporter::keep_typed(const std::string& name, const std::string& typed) {
  for (auto& [kept, as_typed] : typed_names_) {
    if (kept == name) {
      as_typed = typed;
      return;
    }
  }
  typed_names_.emplace_back(name, typed);
}

// The longest name kept that `name` begins with, as a whole part of its
// path, stands for its typed form; the rest, which the program formed, is
// written with the host's separators, as the file stands on disk.
std::string Reporter::typed_name(const std::string& name) const {
  const std::pair<std::string, std::string>* best = nullptr;
  for (const auto& kept : typed_names_) {
    const std::string& from = kept.first;
    if (name.compare(0, from.size(), from) != 0) continue;
    const bool whole_part = name.size() == from.size() || from.back() == '/' ||
                            from.back() == '\\' || name[from.size()] == '/' ||
                            name[from.size()] == '\\';
    if (whole_part && (!best || from.size() > best->first.size())) best = &kept;
  }
  if (!best) return name;
  return best->second + to_host_separators(name.substr(best->first.size()));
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
