/*
 * Takes the figures of a run out of its report text and turns a night's runs into two outputs, a
 * table for people and metrics for a collector. figures_of_report finds the JSON object to use and
 * fills a Figures; night_table and night_metrics then read the Figures of the runs they are given.
 * A count that was not reported stays an empty optional all the way, so that it differs from a
 * reported zero: a dash in the table, no sample in the metrics.
 */
#include "all/night.h"

#include <cstdarg>
#include <cstdio>
#include <map>

#include "all/json.h"

namespace pelkaro::all {

namespace {

// A fraction is cut toward zero, 3.7 to 3; an absent member, a null or a string gives no figure.
std::optional<long long> whole(const Json* v) {
  if (v == nullptr || v->kind != Json::Kind::kNumber) return std::nullopt;
  return static_cast<long long>(v->number);
}

std::string text_of(const Json* v) {
  return v != nullptr && v->kind == Json::Kind::kString ? v->text : std::string();
}

Figures figures_of(const Json& line) {
  Figures f;
  f.reported = true;
  const Json* files = member(&line, "files");
  f.messages_file = text_of(member(files, "messages"));
  f.users_file = text_of(member(files, "users"));
  const Json* messages = member(&line, "messages");
  f.messages_before = whole(member(messages, "before"));
  f.messages_after = whole(member(messages, "after"));
  // Three cases: an archive object gives its bytes, a messages object without one gives 0, and
  // with messages null or absent the figure stays unknown.
  if (messages != nullptr && messages->kind == Json::Kind::kObject) {
    const Json* archive = member(messages, "archive");
    f.archive_bytes = archive != nullptr && archive->kind == Json::Kind::kObject
                          ? whole(member(archive, "bytes"))
                          : 0;
  }
  const Json* users = member(&line, "users");
  f.users_before = whole(member(users, "before"));
  f.users_after = whole(member(users, "after"));
  const Json* seconds = member(&line, "seconds");
  if (seconds != nullptr && seconds->kind == Json::Kind::kNumber) f.seconds = seconds->number;
  return f;
}

std::string cell(const std::optional<long long>& v) {
  return v ? std::to_string(*v) : std::string("-");
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass with no buffer only counts the characters, the second writes them
// into a string of that size. The first pass uses up args, hence the copy. A failed count gives an
// empty string.
std::string printed(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

// A name as the table shows it: a control character as '?', so that one
// run stays one line.
std::string shown(std::string name) {
  for (char& c : name) {
    // Without the cast, bytes of 0x80 and above could be negative where char is signed, and UTF-8
    // names would turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return name;
}

// Shared by the header, the rows and the totals so that the columns line up; every column is a
// string, which lets a dash stand for a number.
constexpr char kRowFormat[] = "%5s %4s %8s %11s %10s %12s %11s %13s  %s\n";

// Unknown figures are passed over: 5 and unknown give 5, and only a column with no known figure
// stays unknown.
void add(std::optional<long long>& sum, const std::optional<long long>& v) {
  if (v) sum = sum.value_or(0) + *v;
}

}  // namespace

Figures figures_of_report(std::string_view report) {
  Figures found;
  while (!report.empty()) {
    size_t end = report.find('\n');
    std::string_view line = report.substr(0, end);
    report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
    Json json;
    // A later object replaces the earlier figures whole, nothing is merged; a line that does not
    // parse leaves them as they were.
    if (parse_json(line, json) && json.kind == Json::Kind::kObject) found = figures_of(json);
  }
  return found;
}

std::string night_table(const std::vector<NightRun>& runs, double night_seconds) {
  std::string out = printed(kRowFormat, "line", "exit", "seconds", "msgs before", "msgs after",
                            "users before", "users after", "archive bytes", "message file");
  std::optional<long long> sums[5];
  int worst = 0, failed = 0;
  double seconds = 0;
  for (const NightRun& r : runs) {
    const Figures& f = r.figures;
    out += printed(kRowFormat, std::to_string(r.line_number).c_str(),
                   std::to_string(r.exit_code).c_str(), printed("%.3f", r.seconds).c_str(),
                   cell(f.messages_before).c_str(), cell(f.messages_after).c_str(),
                   cell(f.users_before).c_str(), cell(f.users_after).c_str(),
                   cell(f.archive_bytes).c_str(),
                   f.messages_file.empty() ? "-" : shown(f.messages_file).c_str());
    add(sums[0], f.messages_before);
    add(sums[1], f.messages_after);
    add(sums[2], f.users_before);
    add(sums[3], f.users_after);
    add(sums[4], f.archive_bytes);
    worst = r.exit_code > worst ? r.exit_code : worst;
    failed += r.exit_code != 0;
    seconds += r.seconds;
  }
  std::string summary =
      printed("%zu runs, %d failed, %.3f s in all", runs.size(), failed, night_seconds);
  // The exit column holds the highest code, not a sum. The seconds column adds up the runs, while
  // the summary gives the time of the night: two runs of 60 s side by side show 120.000 and about
  // 60.000.
  out +=
      printed(kRowFormat, "total", std::to_string(worst).c_str(), printed("%.3f", seconds).c_str(),
              cell(sums[0]).c_str(), cell(sums[1]).c_str(), cell(sums[2]).c_str(),
              cell(sums[3]).c_str(), cell(sums[4]).c_str(), summary.c_str());
  return out;
}

namespace {

// A label value as the text format writes it: \, " and the line end escaped.
std::string escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

std::string conference_of(const NightRun& r) {
  if (!r.figures.messages_file.empty()) return r.figures.messages_file;
  if (!r.figures.users_file.empty()) return r.figures.users_file;
  return "line " + std::to_string(r.line_number);
}

// One metric: value picks its figure out of a run, or nothing when it is unknown, and whole
// chooses between no decimals and three.
struct Family {
  const char* name;
  const char* help;
  std::optional<double> (*value)(const NightRun&);
  bool whole;
};

std::optional<double> as_double(const std::optional<long long>& v) {
  return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

const Family kFamilies[] = {
    {"pelkaro_messages_before", "Active messages in the message file before the last run.",
     [](const NightRun& r) { return as_double(r.figures.messages_before); }, true},
    {"pelkaro_messages_after", "Messages in the message file after the last run.",
     [](const NightRun& r) { return as_double(r.figures.messages_after); }, true},
    {"pelkaro_users_before", "Users in the users file before the last run.",
     [](const NightRun& r) { return as_double(r.figures.users_before); }, true},
    {"pelkaro_users_after", "Users in the users file after the last run.",
     [](const NightRun& r) { return as_double(r.figures.users_after); }, true},
    {"pelkaro_archive_bytes", "Bytes the last run wrote to the archive.",
     [](const NightRun& r) { return as_double(r.figures.archive_bytes); }, true},
    {"pelkaro_exit_code", "Exit code of the last run (3 for a run killed by a signal).",
     [](const NightRun& r) { return std::optional<double>(r.exit_code); }, true},
    {"pelkaro_run_seconds", "How long the last run took, in seconds.",
     [](const NightRun& r) { return std::optional<double>(r.seconds); }, false},
    {"pelkaro_last_run_timestamp_seconds", "When the last run started, in seconds since 1970.",
     [](const NightRun& r) { return std::optional<double>(r.started_at); }, false},
};

std::string sample_value(double v, bool whole) {
  return whole ? printed("%.0f", v) : printed("%.3f", v);
}

}  // namespace

std::string night_metrics(const std::vector<NightRun>& runs, double night_started_at,
                          int night_exit_code) {
  // The conferences in list order, each with the last line that names it.
  std::vector<std::string> names;
  std::map<std::string, const NightRun*> last;
  for (const NightRun& r : runs) {
    std::string name = conference_of(r);
    // This test comes before the assignment below, which would insert the name and leave names
    // empty.
    if (last.count(name) == 0) names.push_back(name);
    last[name] = &r;
  }
  std::string out;
  // The format wants the samples of one family together under its heading, so the families are the
  // outer loop and the conferences the inner one.
  for (const Family& family : kFamilies) {
    out += printed("# HELP %s %s\n# TYPE %s gauge\n", family.name, family.help, family.name);
    for (const std::string& name : names) {
      std::optional<double> v = family.value(*last[name]);
      // A missing sample says unknown; a 0 would read as an empty file.
      if (!v) continue;
      out += std::string(family.name) + "{conference=\"" + escaped(name) + "\"} " +
             sample_value(*v, family.whole) + "\n";
    }
  }
  // The last two families describe the night as a whole and so carry no conference label; they are
  // written even when runs is empty.
  out +=
      "# HELP pelkaro_all_exit_code Exit code of the last pelkaro-all.\n"
      "# TYPE pelkaro_all_exit_code gauge\n"
      "pelkaro_all_exit_code " +
      std::to_string(night_exit_code) + "\n";
  out +=
      "# HELP pelkaro_all_last_run_timestamp_seconds When the last pelkaro-all started, in "
      "seconds since 1970.\n"
      "# TYPE pelkaro_all_last_run_timestamp_seconds gauge\n"
      "pelkaro_all_last_run_timestamp_seconds " +
      sample_value(night_started_at, false) + "\n";
  return out;
}

}  // namespace pelkaro::all
