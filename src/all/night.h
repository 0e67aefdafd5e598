// The night of pelkaro-all: what each run's report says, the table shown at
// the end, and the metrics file for the node exporter's textfile collector.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelkaro::all {

// The figures of one run that its report line gives; each one unknown when
// the run left no report, or the phase did not run.
struct Figures {
  bool reported = false;
  std::string messages_file;  // files.messages; empty when null
  std::string users_file;     // files.users; empty when null
  std::optional<long long> messages_before, messages_after;
  std::optional<long long> users_before, users_after;
  std::optional<long long> archive_bytes;  // 0 when the message phase wrote no archive
  std::optional<double> seconds;
};

// The figures of the last line of `report` that is a JSON object.
Figures figures_of_report(std::string_view report);

// One line of the list as the night ran it.
struct NightRun {
  int line_number = 0;
  int exit_code = 0;
  double seconds = 0;     // the run's own figure, else as pelkaro-all timed it
  double started_at = 0;  // seconds since 1970
  Figures figures;
};

// The table: a header, one line per run in list order, and a totals line.
std::string night_table(const std::vector<NightRun>& runs, double night_seconds);

// The metrics in the text format of the textfile collector: one gauge
// family per figure, a sample per conference (the message file, else the
// users file, else "line N"; of two lines with the same conference the
// later in the list), and the night's own start time and exit code.
std::string night_metrics(const std::vector<NightRun>& runs, double night_started_at,
                          int night_exit_code);

}  // namespace pelkaro::all
