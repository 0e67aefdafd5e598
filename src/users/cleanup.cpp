#include "users/cleanup.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "msgfile/header.h"
#include "msgfile/records.h"
#include "platform/host_path.h"
#include "platform/safe_replace.h"
#include "run/activity_log.h"
#include "run/day_number.h"
#include "run/file_names.h"
#include "run/run.h"
#include "run/sixteen_bit.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

constexpr const char* kTempSuffix = ".$$U";
constexpr const char* kClearLine = "\r\x1b[K";
// Quiet mode shows one mark per this many users.
constexpr int kQuietMarkEvery = 32;

// The record's name as "%.31s" prints it: the 31 bytes as stored, blanks
// included, ended early only by a NUL.
std::string shown_name(const uint8_t* rec) {
  size_t length = 0;
  while (length < kUserNameLength && rec[kUserNameAt + length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(rec + kUserNameAt), length);
}

enum class Decision { kSkipped, kStays, kDeleted };

struct UserPass {
  explicit UserPass(Run& r) : run(r), fs(r.platform.fs) {}

  Run& run;
  FileSystem& fs;
  std::string user_name;  // DOS names, as the reports show them
  std::string msg_name;
  std::string users_path;  // host paths
  std::string temp_path;
  std::string beside_path;  // with a work directory: NAME.$$U beside the users file
  std::string extra_path;   // a copy of the held-back message file beside the message file
  std::unique_ptr<File> users;
  std::unique_ptr<File> temp;
  // The new users file assembled in memory when it can be had, written in
  // one go once every user is placed; without it every user is written to
  // the temporary file at its slot.
  Buffer image;
  int16_t slot_count = 0;
  int16_t deleted = 0, active = 0, exempt = 0, locked = 0;

  void show(const std::string& text) { run.platform.console.write(text); }

  // Ends the pass with an Alert: both files closed, every temporary users
  // file deleted, the run marked as having left a data file as it was.
  void abandon(const std::string& alert) {
    log_line(run, alert, true, LogLevel::kAlert);
    drop_temp_files();
    run.data_failure = true;
  }

  // Closes the files and deletes the temporary users files, leaving the
  // users file as it was. Used for every way out before the replacement.
  void drop_temp_files() {
    if (users) users->close();
    if (temp) temp->close();
    if (fs.exists(temp_path)) fs.remove(temp_path);
    if (!beside_path.empty() && fs.exists(beside_path)) fs.remove(beside_path);
    if (!extra_path.empty() && fs.exists(extra_path)) fs.remove(extra_path);
  }
};

// Moves a kept user's last-read pointer to the new number of the same
// message: the last index entry that survives and whose old number is not
// above the pointer, or the first entry when no later one qualifies. A
// removed first entry or an empty index leaves no message to point at: 0.
int16_t remapped_last_read(const MsgIndex& index, int16_t last_read) {
  if (index.count() == 0) return 0;
  for (size_t i = index.count() - 1; i >= 1; --i) {
    const MsgIndexEntry& e = index[i];
    if (e.number == kRemoved || e.number > last_read) continue;
    return e.new_number;
  }
  return index[0].number == kRemoved ? 0 : index[0].new_number;
}

// Classifies one record read into the buffer: skipped, kept or deleted, with
// the decision shown and, for locked-out and deleted users, logged.
Decision classify(UserPass& pass, uint8_t* rec) {
  Run& run = pass.run;
  SlotState state = slot_state(rec);
  if (state != SlotState::kUser) return Decision::kSkipped;

  const std::string name = shown_name(rec);
  const int16_t level = security_level(rec);
  std::string text;
  bool stays = false;
  if (level >= run.opts.exempt_level) {
    text = name + " exempt";
    pass.exempt = add16(pass.exempt, 1);
    stays = true;
  }
  if (level <= 0) {
    text = name + " locked out";
    log_line(run, text, false, LogLevel::kDetail);
    pass.locked = add16(pass.locked, 1);
    stays = true;
  }
  Decision decision = Decision::kStays;
  if (!stays) {
    // A date that does not read gives no age: such a user is never idle.
    std::optional<int16_t> last_on = date_field_day_number(rec + kLastOnDateAt);
    if (last_on && day_difference(run.today, *last_on) > run.opts.max_idle_days) {
      text = name + " deleted, last on at " +
             std::string(reinterpret_cast<const char*>(rec + kLastOnDateAt), kLastOnDateLength) +
             ".";
      log_line(run, text, false, LogLevel::kDetail);
      pass.deleted = add16(pass.deleted, 1);
      decision = Decision::kDeleted;
    } else {
      text = name + " copied";
    }
  }
  if (decision == Decision::kStays && run.remap_ready && last_msg_read(rec) != 0) {
    set_last_msg_read(rec, remapped_last_read(run.index, last_msg_read(rec)));
  }
  if (!run.opts.quiet) pass.show(std::string(kClearLine) + "\r  " + text + "\n");
  return decision;
}

// Fills the new file with slot_count blank user records: in memory when the
// whole file fits, otherwise written as whole buffers of 256, then single records.
void prefill(UserPass& pass) {
  const uint8_t* blanks = pass.run.user_buffer.data();
  const size_t buffer_bytes = size_t{kUserBufferRecords} * kUserRecordSize;
  pass.image = pass.run.platform.alloc.allocate(size_t(pass.slot_count) * kUserRecordSize);
  uint8_t* image = pass.image.data();
  pass.show("\r  Preparing");
  for (int i = 0; i < pass.slot_count / kUserBufferRecords; ++i) {
    if (image) {
      std::memcpy(image + i * buffer_bytes, blanks, buffer_bytes);
    } else {
      pass.temp->write(blanks, buffer_bytes);
    }
    pass.show(".");
  }
  const size_t tail_at = size_t(pass.slot_count / kUserBufferRecords) * buffer_bytes;
  for (int i = 0; i < pass.slot_count % kUserBufferRecords; ++i) {
    if (image) {
      std::memcpy(image + tail_at + size_t(i) * kUserRecordSize, blanks, kUserRecordSize);
    } else {
      pass.temp->write(blanks, kUserRecordSize);
    }
  }
}

// Reads the users file in batches of up to 256 records and places the users
// that stay; false (the pass abandoned) on a read fault or a full file.
bool place_users(UserPass& pass) {
  Run& run = pass.run;
  uint8_t* buffer = run.user_buffer.data();
  uint8_t* slot_map = run.user_slot_map.data();
  pass.users->seek(0);
  int32_t records_read = 0;
  while (records_read < pass.slot_count) {
    int n = 0;
    if (run.opts.quiet) pass.show(std::string(kClearLine) + "\r  Reading ");
    while (n < kUserBufferRecords && records_read < pass.slot_count) {
      uint8_t* rec = buffer + size_t(n) * kUserRecordSize;
      if (pass.users->read(rec, kUserRecordSize) != size_t{kUserRecordSize}) {
        pass.abandon("Error reading " + pass.user_name + ".");
        return false;
      }
      ++records_read;
      if (classify(pass, rec) == Decision::kStays) {
        if (run.opts.quiet && n % kQuietMarkEvery == 0) pass.show(".");
        ++n;
      }
    }
    if (!run.opts.quiet) pass.show(kClearLine);
    pass.show("\r  Writing ");
    for (int i = 0; i < n; ++i) {
      const uint8_t* rec = buffer + size_t(i) * kUserRecordSize;
      UserKey key = hash_key(rec);
      if (pass.active % kQuietMarkEvery == 0) pass.show("o");
      pass.active = add16(pass.active, 1);
      std::optional<int16_t> slot = find_free_slot(key, slot_map, pass.slot_count);
      if (!slot) {
        pass.abandon("Userfile too full.");
        return false;
      }
      if (pass.image) {
        std::memcpy(pass.image.data() + record_offset(*slot), rec, kUserRecordSize);
      } else {
        pass.temp->seek(record_offset(*slot));
        pass.temp->write(rec, kUserRecordSize);
      }
      slot_map[*slot] = kSlotUsed;
    }
    if (!pass.temp->ok()) {
      pass.abandon("Error writing temporary USERS file.");
      return false;
    }
  }
  if (pass.image) {
    pass.temp->seek(0);
    pass.temp->write(pass.image.data(), pass.image.size());
    pass.image.reset();
    if (!pass.temp->ok()) {
      pass.abandon("Error writing temporary USERS file.");
      return false;
    }
  }
  return true;
}

// Stores the user count in the HEADER record of `path` (the message file, or
// the held-back temporary message file). *old_record receives record 1 as it
// was, for putting back. False (nothing changed that matters) on failure.
bool store_user_count(UserPass& pass, const std::string& path, Record* old_record) {
  Run& run = pass.run;
  std::unique_ptr<File> msg = pass.fs.open(path, OpenMode::kReadWrite);
  if (!msg) {
    log_open_error(run, pass.msg_name);
    pass.drop_temp_files();
    return false;
  }
  msg->seek(0);
  size_t got = msg->read(old_record->data(), old_record->size());
  // An inconsistent HEADER record ends the program here, both data files as they were.
  if (!load_header_record(run, *msg) || got != old_record->size()) {
    msg->close();
    pass.abandon("Error reading " + pass.msg_name + ".");
    return false;
  }
  run.header.user_count = pass.active;
  store_header_record(run, *msg);
  if (!finish_written_file(*msg)) {
    std::unique_ptr<File> again = pass.fs.open(path, OpenMode::kReadWrite);
    if (again) {
      again->seek(0);
      again->write(old_record->data(), old_record->size());
      finish_written_file(*again);
    }
    pass.abandon("Error writing " + pass.msg_name + ".");
    return false;
  }
  return true;
}

// Puts the old record 1 back into the message file after a failed replacement.
void put_back_header(UserPass& pass, const std::string& path, const Record& old_record) {
  std::unique_ptr<File> msg = pass.fs.open(path, OpenMode::kReadWrite);
  if (!msg) return;
  msg->seek(0);
  msg->write(old_record.data(), old_record.size());
  finish_written_file(*msg);
}

enum class Placement { kPlaced, kNotDurable, kNotPlaced };

// Renames `incoming` (beside `target`) over `target`. A failure after the
// rename (the directory sync) leaves the new file in place, only perhaps
// not yet durable: the rename has happened exactly when `incoming` is gone.
Placement put_in_place(FileSystem& fs, const std::string& incoming, const std::string& target) {
  if (replace_file(fs, incoming, target, "")) return Placement::kPlaced;
  return fs.exists(incoming) ? Placement::kNotPlaced : Placement::kNotDurable;
}

void not_durable(UserPass& pass, const std::string& name) {
  log_line(pass.run, name + " replaced, but perhaps not yet safely on disk.", true,
           LogLevel::kAlert);
  pass.run.data_failure = true;
}

}  // namespace

void clean_users_file(Run& run) {
  if (!run.opts.user_file_name || !run.opts.msg_file_name) {
    if (!run.opts.user_file_name)
      log_line(run, "No users file given: -ku needs -u.", true, LogLevel::kAlert);
    if (!run.opts.msg_file_name)
      log_line(run, "No message file given: -ku needs -m.", true, LogLevel::kAlert);
    return;
  }
  if (run.msg_phase_failed) {
    // The message phase failed and left the message file as it was: the
    // users file must not move on without it, so both stay as they are.
    log_line(run, *run.opts.user_file_name + " left as it was: the message file was not rewritten.",
             true, LogLevel::kAlert);
    return;
  }
  UserPass pass(run);
  pass.user_name = *run.opts.user_file_name;
  pass.msg_name = *run.opts.msg_file_name;
  FileSystem& fs = pass.fs;
  log_line(run, "Processing " + pass.user_name + ".", true, LogLevel::kDetail);

  // The users file's own NAME.$$U, and the temporary file (PELKARO.$$U in a
  // work directory, or that same name beside the users file).
  const std::optional<std::string> beside =
      temp_file_name(RunOptions{}, pass.user_name, kTempSuffix);
  const std::optional<std::string> temp = temp_file_name(run.opts, pass.user_name, kTempSuffix);
  if (!temp || !beside) {
    log_line(run, "Temporary USERS file name too long.", true, LogLevel::kAlert);
    return;
  }
  const std::string& beside_name = *beside;
  const std::string& temp_name = *temp;

  pass.users_path = resolve_existing(fs, pass.user_name);
  pass.users = fs.open(pass.users_path, OpenMode::kRead);
  if (!pass.users) {
    log_open_error(run, pass.user_name);
    return;
  }
  int64_t length = pass.users->size();
  if (length < 0) {
    pass.abandon("Error reading " + pass.user_name + ".");
    return;
  }
  if (whole_records(length) >= kSlotMapSize) {
    pass.abandon(pass.user_name + " holds 32767 or more records: left as it is.");
    return;
  }
  pass.slot_count = static_cast<int16_t>(whole_records(length));

  pass.temp_path = resolve_new(fs, temp_name);
  pass.temp = create_temp_file(fs, pass.temp_path);
  if (!pass.temp) {
    pass.abandon("Error opening temporary USERS file.");
    return;
  }
  prefill(pass);
  if (!place_users(pass)) return;
  pass.users->close();
  if (!finish_written_file(*pass.temp)) {
    pass.abandon("Error writing temporary USERS file.");
    return;
  }

  // With a work directory the finished file is first copied beside the
  // users file, so that only a rename is left for the replacement.
  std::string incoming = pass.temp_path;
  if (run.opts.work_dir_given) {
    pass.beside_path = resolve_new(fs, beside_name);
    if (!copy_file(fs, pass.temp_path, pass.beside_path)) {
      pass.abandon("Error writing temporary USERS file.");
      return;
    }
    incoming = pass.beside_path;
  }

  PendingReplacement& pending = run.pending_msg;
  const bool header_in_message_file = !pending.active;
  const std::string header_path =
      header_in_message_file ? resolve_existing(fs, pass.msg_name) : pending.temp;
  Record old_header;
  if (!store_user_count(pass, header_path, &old_header)) return;

  char summary[96];
  std::snprintf(summary, sizeof summary,
                "Usrs: %05d deleted, %05d active (%04d exempt, %04d locked).", pass.deleted,
                pass.active, pass.exempt, pass.locked);
  pass.show(std::string(kClearLine) + "\r  " + summary + "\n");
  log_line(run, summary, false, LogLevel::kSummary);

  if (pending.active) {
    // Like the users file, the message file's successor is brought beside
    // it first, so that only a rename is left to do.
    std::string msg_incoming = pending.temp;
    if (!pending.beside.empty()) {
      pass.extra_path = pending.beside;
      if (!copy_file(fs, pending.temp, pending.beside)) {
        pass.abandon("Error writing " + pass.msg_name + ".");
        return;
      }
      msg_incoming = pending.beside;
    }
    Placement msg = put_in_place(fs, msg_incoming, pending.target);
    if (msg == Placement::kNotPlaced) {
      pass.abandon("Error replacing " + pass.msg_name + ".");
      return;
    }
    // The renumbered file is in place: the users file must follow it.
    pending.active = false;
    if (fs.exists(pending.temp)) fs.remove(pending.temp);
    if (msg == Placement::kNotDurable) not_durable(pass, pass.msg_name);
  }
  Placement placed = put_in_place(fs, incoming, pass.users_path);
  if (placed == Placement::kNotPlaced) {
    // Once the held-back message file has taken its place it cannot be taken
    // back; a direct HEADER update can.
    if (header_in_message_file) put_back_header(pass, header_path, old_header);
    pass.abandon("Error replacing " + pass.user_name + ".");
    return;
  }
  if (incoming != pass.temp_path && fs.exists(pass.temp_path)) fs.remove(pass.temp_path);
  if (placed == Placement::kNotDurable) not_durable(pass, pass.user_name);
}

}  // namespace pelkaro
