#include "program/dry_run_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "base/safe_text.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"
#include "platform/host_path.h"
#include "purge/selection.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

using Bytes = std::vector<uint8_t>;

std::optional<Bytes> whole_file(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> file = fs.open(path, OpenMode::kRead);
  if (!file) return std::nullopt;
  const int64_t length = file->size();
  if (length < 0) return std::nullopt;
  Bytes data(static_cast<size_t>(length));
  if (!data.empty() && file->read(data.data(), data.size()) != data.size()) return std::nullopt;
  if (!file->ok()) return std::nullopt;
  return data;
}

// A data file as the phases found it: the file the run replaced or removed
// last (a rewrite read it), else the file on the disk.
std::optional<Bytes> before_run(DryRunFileSystem& dry, FileSystem& disk, const std::string& path) {
  if (auto replaced = dry.replaced_contents(path)) return replaced;
  return whole_file(disk, path);
}

// Record n of `file`, when the file holds it whole.
std::optional<Record> record_of(const Bytes& file, int32_t n) {
  const int64_t at = record_offset(n);
  if (n < 1 || at + kRecordSize > static_cast<int64_t>(file.size())) return std::nullopt;
  Record rec;
  std::copy_n(file.begin() + at, kRecordSize, rec.begin());
  return rec;
}

// A fixed text field for a report line: cut at its first NUL, trailing
// blanks dropped, shown safe.
std::string field_text(const uint8_t* at, int length) {
  int end = 0;
  while (end < length && at[end] != 0) ++end;
  std::string text;
  append_safe(text, std::string_view(reinterpret_cast<const char*>(at), end));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The messages on the chain, as the scan walks it (the same rule for a
// record that carries the chain, the same search past a break), with the
// Repair lines the scan gives for the breaks it mends.
struct ChainWalk {
  struct Msg {
    int32_t record;
    bool active;
  };
  std::vector<Msg> msgs;
  std::vector<std::string> mends;
};

ChainWalk walk_chain(const Bytes& file) {
  ChainWalk walk;
  const std::optional<Record> head = record_of(file, 1);
  if (!head) return walk;
  const auto first = read_decimal_field(*head, kFirstMsgRecordField);
  const auto next_free = read_decimal_field(*head, kNextFreeRecordField);
  if (!first || !next_free) return walk;
  const int32_t last_record =
      static_cast<int32_t>(whole_records(static_cast<int64_t>(file.size())));
  const int32_t end = std::min<int32_t>(*next_free, last_record + 1);
  int32_t r = *first;
  while (r >= 1 && r < end) {
    const Record rec = *record_of(file, r);
    const int32_t at = r++;
    if (auto blocks = chain_block_count(rec, at, last_record)) {
      walk.msgs.push_back({at, is_active(rec)});
      r = at + *blocks;
      continue;
    }
    bool found = false;
    Record next;
    for (; r <= last_record; ++r) {
      next = *record_of(file, r);
      if (chain_block_count(next, r, last_record)) {
        found = true;
        break;
      }
    }
    if (found && r == *next_free) break;
    if (found) {
      walk.mends.push_back(format_report("Fixed broken link at msg %05d.",
                                         read_decimal_field(next, kMsgNumberField).value_or(0)));
    }
    if (r >= end) walk.mends.push_back("Fixed msg file corruption.");
  }
  return walk;
}

const char* reason_text(RemovalReason why) {
  switch (why) {
    case RemovalReason::kKilled:
      return "killed";
    case RemovalReason::kTooOld:
      return "older than";
    case RemovalReason::kDatedAfterToday:
      return "dated after today";
    case RemovalReason::kBeyondCount:
      return "beyond the count";
  }
  return "";
}

std::string value_text(const std::optional<int16_t>& v) {
  return v ? std::to_string(*v) : std::string("-");
}

// "name 400 -> 173", or "name 5" when the value stays.
std::string change_text(const char* name, const std::optional<int16_t>& before,
                        const std::optional<int16_t>& after) {
  std::string text = std::string(name) + " " + value_text(before);
  if (before != after) text += " -> " + value_text(after);
  return text;
}

class Lines {
 public:
  explicit Lines(Reporter& report) : report_(report) {}
  void add(const std::string& text) { report_.show("  " + text + "\n"); }

 private:
  Reporter& report_;
};

void report_repair(const RepairResult& repair, const Bytes& repaired, Lines& out) {
  const HeaderValues& h = repair.header;
  out.add("HEADER record the repair would write: highest_msg_number " +
          std::to_string(h.highest_msg_number) + ", user_count " + std::to_string(h.user_count) +
          ", first_msg_record " + std::to_string(h.first_msg_record) + ", next_free_record " +
          std::to_string(h.next_free_record) + ", last_record " + std::to_string(h.last_record) +
          ", node_count " + std::to_string(repair.node_count) + ", join security level " +
          std::to_string(repair.join_security_level) + ".");
  // NODE records 2 to node_count + 1, alike ones in one line.
  int from = 2;
  std::string shown;
  auto flush = [&](int to) {
    if (to < from) return;
    out.add((to == from ? "NODE record " + std::to_string(from)
                        : "NODE records " + std::to_string(from) + " to " + std::to_string(to)) +
            ": \"" + shown + "\".");
  };
  for (int n = 2; n <= repair.node_count + 1; ++n) {
    const std::optional<Record> rec = record_of(repaired, n);
    const std::string text =
        rec ? field_text(rec->data() + kNodeStatusAt, kRecordSize - kNodeStatusAt) : "";
    if (n > from && text != shown) {
      flush(n - 1);
      from = n;
    }
    shown = text;
  }
  flush(repair.node_count + 1);
}

void report_messages(const DryRunFacts& f, const Bytes& before, const Bytes& after, Lines& out) {
  if (before == after) {
    out.add("The message file would stay as it was.");
    return;
  }
  const RunOptions& o = f.options;
  std::map<int32_t, const MsgIndexEntry*> active;  // by header block offset
  for (size_t i = 0; i < f.index.count(); ++i) active[f.index[i].file_offset] = &f.index[i];

  const ChainWalk walk = walk_chain(before);
  std::vector<std::string> gone;
  std::map<RemovalReason, int> by;
  for (const ChainWalk::Msg& m : walk.msgs) {
    RemovalReason why = RemovalReason::kKilled;
    if (m.active) {
      auto it = active.find(record_offset(m.record));
      if (it == active.end() || it->second->number != kRemoved) continue;
      why = removal_by_age(*it->second, o.max_msg_age).value_or(RemovalReason::kBeyondCount);
    }
    ++by[why];
    const Record rec = *record_of(before, m.record);
    std::string why_text = reason_text(why);
    if (why == RemovalReason::kTooOld) why_text += " " + std::to_string(o.max_msg_age) + " days";
    char line[160];
    std::snprintf(line, sizeof line, "%05d %-8s %-31s %-25s %s",
                  read_decimal_field(rec, kMsgNumberField).value_or(0),
                  field_text(rec.data() + kMsgDateAt, kMsgDateLength).c_str(),
                  field_text(rec.data() + kFromNameAt, kFromNameLength).c_str(),
                  field_text(rec.data() + kSubjectAt, kSubjectLength).c_str(), why_text.c_str());
    gone.push_back(line);
  }
  int stays = 0;
  int16_t first_kept = 0, last_kept = 0;
  for (size_t i = 0; i < f.index.count(); ++i) {
    const MsgIndexEntry& e = f.index[i];
    if (e.number == kRemoved) continue;
    if (stays++ == 0) first_kept = e.number;
    last_kept = e.number;
  }
  out.add(std::to_string(gone.size()) + " msgs would go (" +
          std::to_string(by[RemovalReason::kKilled]) + " killed, " +
          std::to_string(by[RemovalReason::kTooOld]) + " by age, " +
          std::to_string(by[RemovalReason::kDatedAfterToday]) + " dated after today, " +
          std::to_string(by[RemovalReason::kBeyondCount]) + " by count), " + std::to_string(stays) +
          " would stay:");
  for (const std::string& line : gone) out.add("  " + line);
  for (const std::string& mend : walk.mends) out.add("Chain mend: " + mend);
  if (o.renumber) {
    out.add(stays == 0 ? std::string("Renumbering: no msg would stay.")
                       : format_report("Renumbering: msgs %05d to %05d would become 1 to %d.",
                                       first_kept, last_kept, stays));
  }
}

void report_archive(const DryRunFacts& f, DryRunFileSystem& dry, Lines& out) {
  if (!f.archived) return;
  const std::optional<Bytes> now = dry.contents(f.archived->path);
  const int64_t before = std::max<int64_t>(f.archived->length_before, 0);
  const int64_t added = now ? static_cast<int64_t>(now->size()) - before : 0;
  if (added <= 0) return;
  int count = 0;
  for (size_t i = 0; i < f.index.count(); ++i) count += f.index[i].number == kRemoved;
  out.add("Archive " + safe_text(f.archived->name) + ": " + std::to_string(count) + " msgs, " +
          std::to_string(added) + " bytes would be " +
          (f.archived->length_before < 0 ? "written." : "appended."));
}

std::string user_name(const uint8_t* rec) {
  size_t length = 0;
  while (length < kUserNameLength && rec[kUserNameAt + length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(rec + kUserNameAt), length);
}

void report_users(const RunOptions& o, const Bytes& before, const Bytes& after, Lines& out) {
  if (before == after) {
    out.add("The users file would stay as it was.");
    return;
  }
  std::map<std::string, int> kept;
  int locked = 0, exempt = 0, users = 0;
  for (size_t at = 0; at + kUserRecordSize <= after.size(); at += kUserRecordSize) {
    const uint8_t* rec = after.data() + at;
    if (slot_state(rec) != SlotState::kUser) continue;
    ++users;
    ++kept[user_name(rec)];
    locked += security_level(rec) <= 0;
    exempt += security_level(rec) >= o.exempt_level;
  }
  std::vector<std::string> gone;
  for (size_t at = 0; at + kUserRecordSize <= before.size(); at += kUserRecordSize) {
    const uint8_t* rec = before.data() + at;
    if (slot_state(rec) != SlotState::kUser) continue;
    const std::string name = user_name(rec);
    if (kept[name]-- > 0) continue;
    char line[96];
    std::snprintf(line, sizeof line, "%-31s last on at %s",
                  field_text(rec, kUserNameLength).c_str(),
                  field_text(rec + kLastOnDateAt, kLastOnDateLength).c_str());
    gone.push_back(line);
  }
  out.add(std::to_string(gone.size()) + " users would be deleted, " + std::to_string(users) +
          " would stay (" + std::to_string(exempt) + " exempt, " + std::to_string(locked) +
          " locked out):");
  for (const std::string& line : gone) out.add("  " + line);
}

void report_header(const Bytes& before, const Bytes& after, Lines& out) {
  const std::optional<Record> was = record_of(before, 1);
  const std::optional<Record> will = record_of(after, 1);
  if (!will) return;
  auto field = [](const std::optional<Record>& rec, const DecimalField& f) {
    return rec ? read_decimal_field(*rec, f) : std::nullopt;
  };
  std::string text = "HEADER values stored: ";
  const std::pair<const char*, DecimalField> fields[] = {
      {"highest_msg_number", kHighestMsgNumberField},
      {"user_count", kUserCountField},
      {"first_msg_record", kFirstMsgRecordField},
      {"next_free_record", kNextFreeRecordField},
      {"last_record", kLastRecordField}};
  for (const auto& [name, f] : fields) {
    text += change_text(name, field(was, f), field(will, f));
    text += name == std::string("last_record") ? "." : ", ";
  }
  out.add(text);
}

}  // namespace

void report_dry_run(const DryRunFacts& f, DryRunFileSystem& dry, FileSystem& disk,
                    Reporter& report) {
  const RunOptions& o = f.options;
  Lines out(report);
  if (o.quiet) return;
  report.show("Dry run: what the run would do.\n");
  std::optional<Bytes> msg_before, msg_after;
  std::string msg_path;
  if (o.msg_file_name) {
    msg_path = dry.real_path(resolve_existing(dry, *o.msg_file_name));
    msg_before = before_run(dry, disk, msg_path);
    msg_after = dry.contents(msg_path);
  }
  if (f.repair && f.repair->outcome == RepairResult::Outcome::kRepaired && !msg_path.empty()) {
    const std::optional<Bytes> repaired = dry.replaced_contents(msg_path);
    report_repair(*f.repair, repaired ? *repaired : msg_after.value_or(Bytes()), out);
  }
  if (f.msg_phase_ran && msg_before && msg_after) {
    report_messages(f, *msg_before, *msg_after, out);
    report_archive(f, dry, out);
  }
  if (o.user_phase_wanted && o.user_file_name) {
    const std::string path = dry.real_path(resolve_existing(dry, *o.user_file_name));
    const std::optional<Bytes> before = before_run(dry, disk, path);
    const std::optional<Bytes> after = dry.contents(path);
    if (before && after) report_users(o, *before, *after, out);
  }
  if (msg_before && msg_after && *msg_before != *msg_after) {
    report_header(*msg_before, *msg_after, out);
  }
}

void DryRunClosing::say() {
  if (said_ || !options_.dry_run) return;
  said_ = true;
  std::string closing = "Dry run: nothing was written";
  if (options_.log_file_name)
    closing += "; the log " + safe_text(*options_.log_file_name) + " was not written";
  report_.show(closing + ".\n");
}

}  // namespace pelkaro
