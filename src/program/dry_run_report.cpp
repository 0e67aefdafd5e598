/*
 * Puts into words, for the console, what a dry run found it would do. The entry point takes the
 * gathered facts section by section: the repair, the messages with their archive, the users, and
 * last the HEADER values before and after. Each section reads the record of its phase and passes
 * finished lines to one small writer that indents them. The closing sentence is separate and keeps
 * its own flag, so that it is said once.
 */
#include "program/dry_run_report.h"

#include <cstdio>
#include <vector>

#include "base/safe_text.h"

namespace pelkaro {
namespace {

// A text field for a report line: cut at its first NUL, shown safe,
// trailing blanks dropped.
std::string field_text(const void* at, size_t length) {
  const char* text = static_cast<const char*>(at);
  // A field filled to its last byte has no NUL, so the length must bound the scan as well.
  size_t end = 0;
  while (end < length && text[end] != 0) ++end;
  std::string shown;
  append_safe(shown, std::string_view(text, end));
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown;
}

// Takes the length from the array's type, so a caller cannot pass one that does not fit the field.
template <size_t N>
std::string field_text(const std::array<char, N>& field) {
  return field_text(field.data(), N);
}

// The text for kTooOld is only a beginning: removed_line adds the limit in days. A message that
// stays has no reason, hence the empty string.
const char* reason_text(MsgFate why) {
  switch (why) {
    case MsgFate::kKilled:
      return "killed";
    case MsgFate::kTooOld:
      return "older than";
    case MsgFate::kDatedAfterToday:
      return "dated after today";
    case MsgFate::kBeyondCount:
      return "beyond the count";
    case MsgFate::kStays:
      break;
  }
  return "";
}

// A value that is absent shows as a dash, which keeps it apart from a stored 0.
std::string value_text(const std::optional<int16_t>& v) {
  return v ? std::to_string(*v) : std::string("-");
}

// "name 400 -> 173", or "name 5" when the value stays.
std::string change_text(const char* name, const std::optional<int16_t>& before,
                        const std::optional<int16_t>& after) {
  std::string text = std::string(name) + " " + value_text(before);
  // Two absent values compare equal and give "name -"; an absent one that becomes 5 gives "name -
  // -> 5".
  if (before != after) text += " -> " + value_text(after);
  return text;
}

// Indents each line by two blanks and ends it. It holds only a reference, so the reporter must
// outlive it.
class Lines {
 public:
  explicit Lines(Reporter& report) : report_(report) {}
  void add(const std::string& text) { report_.show("  " + text + "\n"); }

 private:
  Reporter& report_;
};

void report_repair(const RepairResult& repair, Lines& out) {
  const HeaderValues& h = repair.header;
  out.add("HEADER record the repair would write: highest_msg_number " +
          std::to_string(h.highest_msg_number) + ", user_count " + std::to_string(h.user_count) +
          ", first_msg_record " + std::to_string(h.first_msg_record) + ", next_free_record " +
          std::to_string(h.next_free_record) + ", last_record " + std::to_string(h.last_record) +
          ", node_count " + std::to_string(repair.node_count) + ", join security level " +
          std::to_string(repair.join_security_level) + ".");
  // NODE records 2 to node_count + 1, every one with the same status line.
  const int last = repair.node_count + 1;
  // A node_count of 0 makes last 1, and there is no NODE record to tell of; 1 gives "NODE record
  // 2", and 3 gives "NODE records 2 to 4".
  if (last < 2) return;
  out.add((last == 2 ? std::string("NODE record 2") : "NODE records 2 to " + std::to_string(last)) +
          ": \"" + field_text(repair.node_status.data(), repair.node_status.size()) + "\".");
}

// "00012 01-02-92 JOHN DOE  RE: TENNIS  older than 60 days".
std::string removed_line(const RemovedMsg& m, int16_t max_msg_age) {
  std::string why = reason_text(m.reason);
  if (m.reason == MsgFate::kTooOld) why += " " + std::to_string(max_msg_age) + " days";
  char line[160];
  // The widths are minimums that line up the columns; a longer field pushes the rest to the right,
  // and snprintf cuts the whole at 159 characters.
  std::snprintf(line, sizeof line, "%05d %-8s %-31s %-25s %s", m.number, field_text(m.date).c_str(),
                field_text(m.from).c_str(), field_text(m.subject).c_str(), why.c_str());
  return line;
}

void report_messages(const DryRunFacts& f, const MsgPhaseRecord& r, Lines& out) {
  // Indexed by the numeric value of the MsgFate, so every reason must stay below 5; a fate added
  // to the enum needs a larger array.
  int by[5] = {};
  for (const RemovedMsg& m : r.removed) ++by[static_cast<int>(m.reason)];
  const size_t stays = r.kept.size();
  out.add(std::to_string(r.removed.size()) + " msgs would go (" +
          std::to_string(by[static_cast<int>(MsgFate::kKilled)]) + " killed, " +
          std::to_string(by[static_cast<int>(MsgFate::kTooOld)]) + " by age, " +
          std::to_string(by[static_cast<int>(MsgFate::kDatedAfterToday)]) + " dated after today, " +
          std::to_string(by[static_cast<int>(MsgFate::kBeyondCount)]) + " by count), " +
          std::to_string(stays) + " would stay:");
  // Two more blanks set the messages below their heading; the limit is passed along for the reason
  // "older than N days".
  for (const RemovedMsg& m : r.removed) out.add("  " + removed_line(m, f.options.max_msg_age));
  for (const ChainMend& mend : r.mends) out.add("Chain mend: " + chain_mend_text(mend));
  if (f.plan.renumber) {
    // The empty case is split off first because front() and back() need at least one kept message.
    // With 173 kept, the new numbers run from 1 to 173.
    out.add(stays == 0 ? std::string("Renumbering: no msg would stay.")
                       : format_report("Renumbering: msgs %05d to %05d would become 1 to %d.",
                                       r.kept.front().number, r.kept.back().number,
                                       static_cast<int>(stays)));
  }
}

// Without bytes to archive there is no line. A negative length_before selects "written", while 0
// or more selects "appended".
void report_archive(const ArchiveAppend& archived, Lines& out) {
  if (archived.bytes <= 0) return;
  out.add("Archive " + safe_text(archived.name) + ": " + std::to_string(archived.messages) +
          " msgs, " + std::to_string(archived.bytes) + " bytes would be " +
          (archived.length_before < 0 ? "written." : "appended."));
}

void report_users(const UserPassRecord& r, Lines& out) {
  // Collected first, since the heading that carries their number is shown before them.
  std::vector<std::string> gone;
  for (const UserDecision& u : r.users) {
    if (!u.deleted) continue;
    char line[96];
    std::snprintf(line, sizeof line, "%-31s last on at %s",
                  field_text(u.name.data(), u.name.size()).c_str(),
                  field_text(u.last_on.data(), u.last_on.size()).c_str());
    gone.push_back(line);
  }
  out.add(std::to_string(gone.size()) + " users would be deleted, " + std::to_string(r.kept) +
          " would stay (" + std::to_string(r.exempt) + " exempt, " + std::to_string(r.locked_out) +
          " locked out):");
  for (const std::string& line : gone) out.add("  " + line);
}

// Brings a complete header into the form with optional fields that the repair's findings have, so
// that both can be compared field by field.
FoundHeader found(const HeaderValues& h) {
  return {h.highest_msg_number, h.user_count, h.first_msg_record, h.next_free_record,
          h.last_record};
}

// The HEADER values of the message file as the run found it (before the
// repair, unless a rewrite replaced the repaired file), and as the last
// phase whose work stands stored them.
void report_header(const DryRunFacts& f, Lines& out) {
  const bool repaired = f.repair && f.repair->repaired();
  // A phase counts here only when its work stands and it stored a header; otherwise the pointer is
  // null and the choices below pass over it.
  const MsgPhaseRecord* msgs =
      f.messages_rewritten && f.messages && f.messages->header_stored ? f.messages : nullptr;
  const UserPassRecord* users =
      f.users_completed && f.users && f.users->header_stored ? f.users : nullptr;
  std::optional<FoundHeader> was, will;
  // The order matters: a rewrite's own reading comes before the repair's findings, and the users
  // phase is asked last, as its reading may already hold what an earlier phase stored. A record
  // with header_stored set must have header_read set too, since it is dereferenced here unchecked.
  if (msgs) {
    was = found(*msgs->header_read);
  } else if (repaired) {
    was = f.repair->found;
  } else if (f.messages && f.messages->header_read) {
    was = found(*f.messages->header_read);
  } else if (users) {
    was = found(*users->header_read);
  }
  // Latest phase first: when both phases stored a header, the users' values are the final ones,
  // while the old values above still come from the message phase.
  if (users) {
    will = found(*users->header_stored);
  } else if (msgs) {
    will = found(*msgs->header_stored);
  } else if (repaired) {
    will = found(f.repair->header);
  }
  // No phase stored a header, so there is no change to show.
  if (!will) return;
  auto field = [](const std::optional<FoundHeader>& h, std::optional<int16_t> FoundHeader::*value) {
    return h ? (*h).*value : std::nullopt;
  };
  // Pointers to members let one loop read the same field from both headers. last_record must stay
  // at the end, because the loop closes the sentence on it.
  const std::pair<const char*, std::optional<int16_t> FoundHeader::*> fields[] = {
      {"highest_msg_number", &FoundHeader::highest_msg_number},
      {"user_count", &FoundHeader::user_count},
      {"first_msg_record", &FoundHeader::first_msg_record},
      {"next_free_record", &FoundHeader::next_free_record},
      {"last_record", &FoundHeader::last_record}};
  std::string text = "HEADER values stored: ";
  for (const auto& [name, value] : fields) {
    text += change_text(name, field(was, value), field(will, value));
    text += value == &FoundHeader::last_record ? "." : ", ";
  }
  out.add(text);
}

}  // namespace

void report_dry_run(const DryRunFacts& f, Reporter& report) {
  const RunOptions& o = f.options;
  Lines out(report);
  if (f.plan.quiet) return;
  report.show("Dry run: what the run would do.\n");
  if (f.repair && f.repair->repaired() && o.msg_file_name) {
    report_repair(*f.repair, out);
  }
  // Three cases: without a value in msg_file_changed nothing is said of the messages, false gives
  // the one line, and true gives the details.
  if (f.messages && f.msg_file_changed) {
    if (!*f.msg_file_changed) {
      out.add("The message file would stay as it was.");
    } else {
      report_messages(f, *f.messages, out);
      if (f.archived) report_archive(*f.archived, out);
    }
  }
  if (f.plan.user_pass && o.user_file_name && f.users_file_changed) {
    if (!*f.users_file_changed) {
      out.add("The users file would stay as it was.");
    } else {
      // A changed users file without a record is reported from an empty one, which lists nobody.
      report_users(f.users ? *f.users : UserPassRecord{}, out);
    }
  }
  // An absent value counts as unchanged here, so the HEADER line appears only when the message
  // file would change.
  if (f.msg_file_changed.value_or(false)) report_header(f, out);
}

// The flag makes repeated calls harmless: only the first one in a dry run speaks, and outside a
// dry run it is left unset.
void DryRunClosing::say() {
  if (said_ || !options_.dry_run) return;
  said_ = true;
  std::string closing = "Dry run: nothing was written";
  if (options_.report_file_name)
    closing += " but the report " + safe_text(*options_.report_file_name);
  if (options_.log_file_name)
    closing += "; the log " + safe_text(*options_.log_file_name) + " was not written";
  report_.show(closing + ".\n");
}

}  // namespace pelkaro
