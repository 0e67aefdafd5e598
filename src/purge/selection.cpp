#include "purge/selection.h"

#include <cstdio>
#include <string>

#include "msgfile/records.h"
#include "msgfile/scan.h"
#include "platform/host_path.h"
#include "purge/rewrite.h"
#include "run/file_names.h"
#include "run/run.h"
#include "run/sixteen_bit.h"

namespace pelkaro {
namespace {

// Renumbered messages carry their number in a four-digit field.
constexpr int16_t kHighestNewNumber = 9999;

}  // namespace

void purge_messages(Run& run) {
  const RunOptions& o = run.opts;
  Console& console = run.platform.console;
  FileSystem& fs = run.platform.fs;
  if (!o.msg_file_name) {
    log_line(run, "No message file named (-m): the message phase does not run.", true,
             LogLevel::kAlert);
    return;
  }
  const std::string& name = *o.msg_file_name;
  log_line(run, "Processing " + name + ".", true, LogLevel::kDetail);

  auto temp_name = temp_file_name(o, name, ".$$M");
  auto beside_name = temp_file_name(RunOptions{}, name, ".$$M");
  if (!temp_name || !beside_name) {
    log_line(run,
             "Temporary file name for " + name + " is too long: the message phase does not run.",
             true, LogLevel::kAlert);
    return;
  }
  RewriteTarget target;
  target.msg_path = resolve_existing(fs, name);
  target.temp_path = resolve_new(fs, *temp_name);
  if (o.work_dir_given) target.beside = resolve_new(fs, *beside_name);

  auto input = fs.open(target.msg_path, OpenMode::kRead);
  if (!input) {
    log_open_error(run, name);
    return;
  }
  const int64_t length = input->size();
  if (length >= 0 && whole_records(length) > kMaxRecords) {
    log_line(run, name + " holds more than 32767 records: left untouched.", true, LogLevel::kAlert);
    run.data_failure = run.msg_phase_failed = true;
    return;
  }

  const int headers_found = scan_message_file(run, *input);
  if (!input->ok()) {
    log_line(run, "Error reading " + name + ": " + input->error() + "; left untouched.", true,
             LogLevel::kAlert);
    run.data_failure = run.msg_phase_failed = true;
    return;
  }
  MsgIndex& index = run.index;
  if (headers_found == 0) {
    input->close();
    console.write("\r\x1b[K");
    log_line(run, "Msgfile is empty.", true, LogLevel::kSummary);
    return;
  }

  int16_t deleted_count = 0;
  int16_t active_count = 0;
  for (size_t i = 0; i < index.count(); ++i) {
    MsgIndexEntry& e = index[i];
    if (e.age_days > o.max_msg_age || e.age_days < 0) {
      if (!o.quiet) console.write(format_report("\r  Msg %05d by date", e.number));
      e.number = kRemoved;
      deleted_count = add16(deleted_count, 1);
    } else {
      active_count = add16(active_count, 1);
    }
  }
  console.write("\r\x1b[K");

  for (size_t p = 0; active_count > o.max_msgs && p < index.count(); ++p) {
    MsgIndexEntry& e = index[p];
    if (e.number == kRemoved) continue;
    if (!o.quiet) console.write(format_report("\r  Msg %05d by amount", e.number));
    e.number = kRemoved;
    deleted_count = add16(deleted_count, 1);
    active_count = add16(active_count, -1);
  }
  console.write("\r\x1b[K");

  if (index.killed_count == 0 && !index.link_repaired && deleted_count == 0 && !o.renumber) {
    log_line(run,
             format_report("Msgs: 00000 deleted, %05d active.", static_cast<int>(index.count())),
             true, LogLevel::kSummary);
    input->close();
    return;
  }

  if (o.renumber) {
    if (o.quiet) console.write("\r  Renumbering msgs");
    int16_t n = 0;
    for (size_t i = 0; i < index.count(); ++i) {
      MsgIndexEntry& e = index[i];
      if (e.number == kRemoved) continue;
      n = add16(n, 1);
      e.new_number = n;
      if (!o.quiet) console.write(format_report("\r  Renumber %05d -> %05d", e.number, n));
    }
    console.write("\r\x1b[K");
    if (active_count > kHighestNewNumber) {
      log_line(run,
               format_report(
                   "%d msgs would stay: renumbering needs four digits; msg file left untouched.",
                   active_count),
               true, LogLevel::kAlert);
      run.data_failure = run.msg_phase_failed = true;
      input->close();
      return;
    }
  }

  rewrite_message_file(run, *input, target, deleted_count, active_count, index.link_repaired);
}

}  // namespace pelkaro
