// The settings of one run, as the command line gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelkaro {

struct RunOptions {
  std::optional<std::string> msg_file_name;     // -m, upper-cased
  std::optional<std::string> user_file_name;    // -u, upper-cased
  std::string work_dir;                         // -w, upper-cased, one trailing separator cut
  bool work_dir_given = false;                  // -w was on the command line
  int16_t max_msg_age = 32000;                  // -km
  int16_t max_msgs = 999;                       // -mm
  bool max_msgs_given = false;                  // -mm was on the command line
  int16_t max_idle_days = 32000;                // -ku
  int16_t exempt_level = 32000;                 // -xu
  bool renumber = false;                        // -r
  bool save_old = false;                        // -s
  bool pack_in_place = false;                   // -pip
  bool fix = false;                             // -fix
  bool quiet = false;                           // -q
  bool dry_run = false;                         // -n: every decision taken, nothing written
  bool check = false;                           // -check: read-only health check
  std::optional<std::string> log_file_name;     // -l, the last one; not opened with -n or -check
  std::optional<std::string> report_file_name;  // -report, the last one, as given
  bool msg_phase_wanted = false;                // -km, -mm
  bool user_phase_wanted = false;               // -ku
};

}  // namespace pelkaro
