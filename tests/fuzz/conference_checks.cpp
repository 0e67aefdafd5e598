/*
 * Parses the counts a run printed on the console and holds them against the files it left. A
 * message file is walked block by block from its HEADER record, and the facts gathered there are
 * then compared with the message summary. A users file is compared slot by slot with the one it
 * was made from, then with the users summary. The remaining helpers look at the host itself: its
 * counters of bytes and calls, and the files in its tree. No state is kept between calls.
 */
#include "conference_checks.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/exit_codes.h"
#include "msgfile/decimal_field.h"
#include "msgfile/header.h"
#include "msgfile/records.h"
#include "support/user_file_builder.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

// The numbers of the last console line "\r  " + `format` + "\n" that
// `format` (with `numbers` %d, one or two) reads whole. A user's name shown
// by the user pass may hold any bytes, line ends included, and can make up
// such a line: the users summary, shown after the last name, is the last
// one all the same, but a message summary must be looked for in the console
// before the user pass.
std::optional<MsgSummary> last_line(const std::string& console, const char* format, int numbers) {
  std::optional<MsgSummary> found;
  // %n stores how many characters were read but does not add to sscanf's result. It is reached
  // only if the text after the last number matched too, so `used` tells a whole line from one that
  // merely starts right.
  const std::string scan_format = std::string(format) + "%n";
  // The search resumes one character further on, not behind the line, so a candidate inside a
  // rejected line is still tried.
  for (size_t at = console.find("\r  "); at != std::string::npos;
       at = console.find("\r  ", at + 1)) {
    const size_t end = console.find('\n', at);
    // With no line feed after this point, no later candidate can be complete either.
    if (end == std::string::npos) break;
    const std::string line = console.substr(at + 3, end - at - 3);
    MsgSummary s;
    int used = -1;
    const int got =
        numbers == 2 ? std::sscanf(line.c_str(), scan_format.c_str(), &s.deleted, &s.active, &used)
                     : std::sscanf(line.c_str(), scan_format.c_str(), &s.active, &used);
    // Later matches overwrite earlier ones, which makes the result the last line. Text left over
    // behind the format makes `used` smaller than the line and rejects it.
    if (got == numbers && used == static_cast<int>(line.size())) found = s;
  }
  return found;
}

// The copy is not bounds-checked, so `n` must be a record the file holds. Record 1 is the HEADER
// record.
Record record_at(const std::vector<uint8_t>& file, int32_t n) {
  Record rec;
  std::memcpy(rec.data(), file.data() + record_offset(n), kRecordSize);
  return rec;
}

// A user record with its last-read pointer blanked out, for comparing a
// user before and after a remap.
std::string user_without_pointer(const uint8_t* rec) {
  // Built with an explicit length, so NUL bytes inside the record stay part of the comparison.
  std::string bytes(reinterpret_cast<const char*>(rec), kUserRecordSize);
  bytes[kLastMsgReadAt] = bytes[kLastMsgReadAt + 1] = 0;
  return bytes;
}

}  // namespace

std::optional<MsgSummary> last_msg_summary(const std::string& console) {
  return last_line(console, "Msgs: %d deleted, %d active.", 2);
}

std::optional<MsgSummary> last_user_summary(const std::string& console) {
  // The starred numbers must be present but are neither stored nor counted by sscanf, hence 2 and
  // not 4.
  return last_line(console, "Usrs: %d deleted, %d active (%*d exempt, %*d locked).", 2);
}

std::optional<int> last_found_count(const std::string& console) {
  // With one number, last_line puts it in `active` and leaves `deleted` at 0.
  auto found = last_line(console, "Found %d active msgs.", 1);
  if (!found) return std::nullopt;
  return found->active;
}

ChainFacts check_message_file(const std::vector<uint8_t>& file, const char* what, bool walk) {
  MemFileSystem mem;
  mem.add_file("/m", file);
  std::unique_ptr<File> opened;
  const Status opening = mem.open("/m", OpenMode::kRead, &opened);
  FUZZ_CHECK(opening.ok(), "%s: %s", what, opening.text().c_str());
  const LoadedHeader loaded = load_header_record(*opened);
  FUZZ_CHECK(loaded.status == LoadedHeader::Status::kLoaded, "%s: HEADER record not loaded (%d)",
             what, static_cast<int>(loaded.status));
  const int32_t last = static_cast<int32_t>(whole_records(static_cast<int64_t>(file.size())));
  const int32_t first = loaded.values.first_msg_record;
  const int32_t next_free = loaded.values.next_free_record;
  // Messages start behind record 1, so `first` is at least 2. Equal values mean an empty chain,
  // and next_free_record may be one past the last record: 2 and 2 pass for a file of one record.
  // These limits also keep every record read below inside the file.
  FUZZ_CHECK(first >= 2 && next_free >= first && next_free - 1 <= last,
             "%s: first_msg_record %d, next_free_record %d, %d records", what, first, next_free,
             last);
  ChainFacts facts;
  facts.user_count = read_decimal_field(record_at(file, 1), kUserCountField).value_or(-1);
  // Steps from header block to header block: from record 2, messages of 3 and 1 blocks lead to 5
  // and then 6, which must be next_free_record.
  for (int32_t r = first; walk && r < next_free;) {
    const Record rec = record_at(file, r);
    auto blocks = chain_block_count(rec, r, last);
    FUZZ_CHECK(blocks.has_value(), "%s: chain broken at record %d (next_free_record %d)", what, r,
               next_free);
    if (!is_active(rec)) ++facts.killed;
    // A number that can't be read goes in as -1, so the list still has one entry for each message
    // and a renumbering check fails on it.
    facts.numbers.push_back(read_decimal_field(rec, kMsgNumberField).value_or(-1));
    r += *blocks;
    // chain_block_count was given the end of the file, not of the chain. With 9 records and
    // next_free_record 6, a message of 3 blocks at 5 fits the file but ends at 8, and is caught
    // here.
    FUZZ_CHECK(r <= next_free, "%s: message at record %d runs past next_free_record %d", what,
               r - *blocks, next_free);
  }
  return facts;
}

void check_rewritten_message_file(const std::vector<uint8_t>& file, const std::string& console,
                                  bool renumbered) {
  const ChainFacts facts = check_message_file(file, "rewritten message file");
  FUZZ_CHECK(facts.killed == 0, "%d killed messages kept", facts.killed);
  auto summary = last_msg_summary(console);
  // The empty notice counts only when no summary was found, and then the chain must hold no
  // messages.
  if (!summary && console.find("Msgfile is empty.") != std::string::npos) {
    FUZZ_CHECK(facts.numbers.empty(), "\"Msgfile is empty.\" over %zu messages",
               facts.numbers.size());
    return;
  }
  FUZZ_CHECK(summary.has_value(), "no summary line: %s", console.c_str());
  FUZZ_CHECK(static_cast<int>(facts.numbers.size()) == summary->active,
             "%zu messages kept, the summary says %d", facts.numbers.size(), summary->active);
  auto found = last_found_count(console);
  FUZZ_CHECK(found && *found == summary->deleted + summary->active,
             "scan found %d, summary %d deleted + %d active", found.value_or(-1), summary->deleted,
             summary->active);
  if (renumbered) {
    // Numbers start at 1 in chain order, so a gap, a repeat or a swap shows at the first message
    // out of place.
    for (size_t i = 0; i < facts.numbers.size(); ++i) {
      FUZZ_CHECK(facts.numbers[i] == static_cast<int>(i) + 1, "message %zu numbered %d", i + 1,
                 facts.numbers[i]);
    }
  }
}

void check_rebuilt_users_file(const std::vector<uint8_t>& after, const std::vector<uint8_t>& before,
                              const std::string& console) {
  auto summary = last_user_summary(console);
  FUZZ_CHECK(summary.has_value(), "no users summary: %s", console.c_str());
  // Bytes behind the last whole slot are dropped by the division, and the rebuilt file must not
  // have them either.
  const size_t slots = before.size() / kUserRecordSize;
  FUZZ_CHECK(after.size() == slots * kUserRecordSize, "%zu bytes from %zu slots", after.size(),
             slots);
  // Counts how often each record occurs, since two slots may hold identical users. Slots that are
  // empty or hold a placeholder are left out.
  std::map<std::string, int> users_before;
  int count_before = 0;
  for (size_t s = 0; s < slots; ++s) {
    const uint8_t* rec = before.data() + s * kUserRecordSize;
    if (slot_state(rec) != SlotState::kUser) continue;
    ++users_before[user_without_pointer(rec)];
    ++count_before;
  }
  int kept = 0;
  for (size_t s = 0; s < slots; ++s) {
    const uint8_t* rec = after.data() + s * kUserRecordSize;
    if (slot_state(rec) == SlotState::kEmpty) continue;
    FUZZ_CHECK(slot_state(rec) == SlotState::kUser, "slot %zu holds a placeholder", s + 1);
    ++kept;
    // Each kept user uses up one matching old record. An unknown user is entered with 0 and fails,
    // as does a second copy of a record that was there once.
    FUZZ_CHECK(users_before[user_without_pointer(rec)]-- > 0,
               "slot %zu holds a user the old file did not have", s + 1);
    UserRecord user;
    std::memcpy(user.data(), rec, kUserRecordSize);
    auto found = lookup_slot(after, user);
    FUZZ_CHECK(found.has_value(), "user in slot %zu not found by its probe sequence", s + 1);
    // Slot numbers from the lookup start at 1. Only the name is compared, so of two users with the
    // same name the lookup may end at either.
    FUZZ_CHECK(
        std::memcmp(after.data() + size_t(*found - 1) * kUserRecordSize, rec, kUserNameLength) == 0,
        "lookup of the user in slot %zu ends at slot %d", s + 1, *found);
  }
  FUZZ_CHECK(kept == summary->active, "%d users kept, the summary says %d", kept, summary->active);
  FUZZ_CHECK(count_before == summary->deleted + summary->active,
             "%d users before, summary %d deleted + %d active", count_before, summary->deleted,
             summary->active);
}

void check_work_bounded(const FuzzHost& host, size_t input_size) {
  // The scan, the copy, the archive and a copy from a work directory each
  // pass over the input at most once or twice; a record-sized slack covers
  // the HEADER record read again by each phase.
  const uint64_t bound = 8 * uint64_t(input_size) + 64 * 1024;
  // An input of 1000 bytes may cost up to 8000 + 65536 = 73536 bytes read, and as many written.
  FUZZ_CHECK(host.counting.bytes_read <= bound, "%llu bytes read for an input of %zu",
             static_cast<unsigned long long>(host.counting.bytes_read), input_size);
  FUZZ_CHECK(host.counting.bytes_written <= bound, "%llu bytes written for an input of %zu",
             static_cast<unsigned long long>(host.counting.bytes_written), input_size);
  // Calls are allowed per record, not per byte: 1280 bytes are 10 records, which gives 80 + 4096
  // calls.
  FUZZ_CHECK(host.counting.calls <= 8 * uint64_t(input_size) / kRecordSize + 4096,
             "%llu file calls for an input of %zu",
             static_cast<unsigned long long>(host.counting.calls), input_size);
}

std::vector<std::string> unexpected_files(const FuzzHost& host,
                                          const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  // Paths must match exactly as the tree lists them. An expected file that is absent is not
  // reported.
  for (const std::string& path : host.mem.all_files()) {
    if (std::find(expected.begin(), expected.end(), path) == expected.end()) extra.push_back(path);
  }
  return extra;
}

}  // namespace pelkaro
