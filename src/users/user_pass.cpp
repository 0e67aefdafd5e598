#include "users/user_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/day_number.h"
#include "base/file_names.h"
#include "base/safe_text.h"
#include "base/sixteen_bit.h"
#include "msgfile/header.h"
#include "msgfile/records.h"
#include "platform/host_path.h"
#include "storage/safe_replace.h"
#include "storage/successor_names.h"
#include "users/free_slot_finder.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

constexpr const char* kTempSuffix = ".$$U";
// Quiet mode shows one mark per this many users.
constexpr int kQuietMarkEvery = 32;

// The name as "%.31s" prints it: the 31 bytes as stored, blanks included,
// ended early only by a NUL; shown safe, as the console line and the log
// line carry it.
// A text field of a record as "%.Ns" shows it (up to its first NUL, at most
// N bytes), with control bytes made safe for a terminal.
template <size_t N>
struct ShownField {
  explicit ShownField(const uint8_t* field) {
    const void* nul = std::memchr(field, 0, N);
    length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : N;
    std::memcpy(text, field, length);
    show_safe(text, length);
  }
  std::string_view view() const { return std::string_view(text, length); }
  char text[N];
  size_t length = 0;
};
using ShownName = ShownField<kUserNameLength>;

enum class Decision { kSkipped, kStays, kDeleted };

// One pass over one users file. The staged users file (and the held-back
// message file) delete their temporary files when the pass ends without
// placing them, whichever way it ends.
struct UserPass {
  UserPass(const UserPassSettings& s, const MsgIndex* r, UserTables& t, Platform& p, Reporter& rep)
      : settings(s), tables(t), fs(p.fs), alloc(p.alloc), report(rep) {
    if (r) {
      t.renumbering.build(*r);  // once per run: each user is then one look-up
      remap = &t.renumbering;
    }
  }

  const UserPassSettings& settings;
  const RenumberingTable* remap = nullptr;
  UserTables& tables;
  FileSystem& fs;
  Allocator& alloc;
  Reporter& report;
  std::string temp_name;    // DOS names of the temporary file and of its copy
  std::string beside_name;  // beside the users file, for the reports
  std::string users_path;   // host path of the users file
  std::unique_ptr<File> users;
  std::unique_ptr<StagedFile> temp;
  // The new users file assembled in memory when it can be had, written in
  // one go once every user is placed; without it every user is written to
  // the temporary file at its slot.
  Buffer image;
  // Placement by the jump tables, taken before the image.
  std::optional<FreeSlotFinder> finder;
  int16_t slot_count = 0;
  // The decisions; record.kept counts the users placed.
  UserPassRecord record;

  Progress& progress() { return report.progress(); }
};

Failure failure(FailedStep step, Status status, std::string detail = {}) {
  return Failure{step, std::move(status), std::move(detail)};
}

// What becomes of the user in `rec`: deleted when idle for longer than the
// -ku days, kept when exempt or locked out or not idle. A last-on date that
// does not read gives no age: such a user is never idle.
UserDecision decide(const UserPassSettings& s, const uint8_t* rec) {
  UserDecision d;
  std::copy_n(rec + kUserNameAt, d.name.size(), d.name.begin());
  std::copy_n(rec + kLastOnDateAt, d.last_on.size(), d.last_on.begin());
  const int16_t level = security_level(rec);
  d.exempt = level >= s.exempt_level;
  d.locked_out = level <= 0;
  if (!d.exempt && !d.locked_out) {
    const std::optional<int16_t> last_on = date_field_day_number(rec + kLastOnDateAt);
    d.deleted = last_on && day_difference(s.today, *last_on) > s.max_idle_days;
  }
  return d;
}

// The text of a decision after the console's line prefix, in pieces: the
// name and what became of the user ("NAME deleted, last on at 01-02-92.").
// The log takes it for the users deleted and locked out.
struct DecisionText {
  explicit DecisionText(const UserDecision& d) : name(d.name.data()) {
    if (d.locked_out) {
      what = " locked out";
    } else if (d.exempt) {
      what = " exempt";
    } else if (d.deleted) {
      what = " deleted, last on at ";
      date = std::string_view(reinterpret_cast<const char*>(d.last_on.data()), d.last_on.size());
      end = ".";
    } else {
      what = " copied";
    }
  }
  ShownName name;
  std::string_view what, date, end;
};

// Classifies one record read into the buffer: skipped, kept or deleted, with
// the decision recorded, shown and, for locked-out and deleted users, logged;
// a kept user's last-read pointer follows a renumbering. The texts are made
// only when they go somewhere: with -q and no log, none are.
Decision classify(UserPass& pass, uint8_t* rec) {
  if (slot_state(rec) != SlotState::kUser) return Decision::kSkipped;
  UserPassRecord& record = pass.record;
  record.users.push_back(decide(pass.settings, rec));
  const UserDecision& d = record.users.back();
  if (d.exempt) record.exempt = add16(record.exempt, 1);
  if (d.locked_out) record.locked_out = add16(record.locked_out, 1);
  if (d.deleted) record.deleted = add16(record.deleted, 1);

  const bool shown = !pass.settings.quiet;
  const bool logged = (d.locked_out || d.deleted) && pass.report.logs(LogLevel::kDetail);
  if (shown || logged) {
    // The console line: "  " and the text; the log gets the text alone.
    const DecisionText text(d);
    const std::string_view name = text.name.view();
    if (logged) {
      pass.report.report_pieces({name, text.what, text.date, text.end}, false, LogLevel::kDetail);
    }
    if (shown) {
      // The date as the file holds it may carry control bytes: the console
      // shows it safe, as the log does.
      const ShownField<kLastOnDateLength> date(d.last_on.data());
      const std::string_view shown_date = text.date.empty() ? text.date : date.view();
      pass.progress().line_pieces({"  ", name, text.what, shown_date, text.end});
    }
  }
  if (d.deleted) return Decision::kDeleted;
  if (pass.remap && last_msg_read(rec) != 0) {
    const int16_t moved = pass.remap->moved(last_msg_read(rec));
    if (moved != last_msg_read(rec)) ++record.pointers_moved;
    set_last_msg_read(rec, moved);
  }
  return Decision::kStays;
}

// Fills the new file with slot_count blank user records: in memory when the
// whole file fits (the image is not zeroed beforehand: this fill covers every
// byte of it), otherwise written as whole buffers of 256, then single records.
void prefill(UserPass& pass) {
  const uint8_t* blanks = pass.tables.buffer.data();
  const size_t buffer_bytes = size_t{kUserBufferRecords} * kUserRecordSize;
  File& temp = pass.temp->file();
  pass.finder.emplace(pass.alloc, pass.tables.slot_map.data(), pass.slot_count);
  pass.image = pass.alloc.allocate_to_fill(size_t(pass.slot_count) * kUserRecordSize);
  uint8_t* image = pass.image.data();
  pass.progress().begin("  Preparing");
  for (int i = 0; i < pass.slot_count / kUserBufferRecords; ++i) {
    if (image) {
      std::memcpy(image + i * buffer_bytes, blanks, buffer_bytes);
    } else {
      temp.write(blanks, buffer_bytes);
    }
    pass.progress().mark('.');
  }
  const size_t tail_at = size_t(pass.slot_count / kUserBufferRecords) * buffer_bytes;
  for (int i = 0; i < pass.slot_count % kUserBufferRecords; ++i) {
    if (image) {
      std::memcpy(image + tail_at + size_t(i) * kUserRecordSize, blanks, kUserRecordSize);
    } else {
      temp.write(blanks, kUserRecordSize);
    }
  }
}

Failure write_error(const UserPass& pass, const std::string& reason) {
  return failure(FailedStep::kUsersTempWrite, Status::io_error(pass.temp_name, reason));
}

// Reads the users file in batches of up to 256 records and places the users
// that stay; the failure of a read fault or a full file when it cannot.
Failure place_users(UserPass& pass) {
  const bool quiet = pass.settings.quiet;
  uint8_t* buffer = pass.tables.buffer.data();
  uint8_t* slot_map = pass.tables.slot_map.data();
  File& temp = pass.temp->file();
  pass.users->seek(0);
  int32_t records_read = 0;
  while (records_read < pass.slot_count) {
    int n = 0;
    if (quiet) pass.progress().restart("  Reading ");
    while (n < kUserBufferRecords && records_read < pass.slot_count) {
      uint8_t* rec = buffer + size_t(n) * kUserRecordSize;
      if (pass.users->read(rec, kUserRecordSize) != size_t{kUserRecordSize}) {
        const std::string& name = pass.settings.user_file_name;
        if (!pass.users->ok()) {
          return failure(FailedStep::kUserPassRead,
                         Status::io_error(name, pass.users->status().reason()));
        }
        return failure(FailedStep::kUserPassRead,
                       Status::damaged(name, "record " + std::to_string(records_read + 1) +
                                                 " cannot be read whole"));
      }
      ++records_read;
      if (classify(pass, rec) == Decision::kStays) {
        if (quiet && n % kQuietMarkEvery == 0) pass.progress().mark('.');
        ++n;
      }
    }
    if (!quiet) pass.progress().end();
    pass.progress().begin("  Writing ");
    for (int i = 0; i < n; ++i) {
      const uint8_t* rec = buffer + size_t(i) * kUserRecordSize;
      UserKey key = hash_key(rec);
      if (pass.record.kept % kQuietMarkEvery == 0) pass.progress().mark('o');
      pass.record.kept = add16(pass.record.kept, 1);
      std::optional<int16_t> slot = pass.finder->find(key);
      if (!slot) {
        return failure(FailedStep::kUsersFileFull,
                       Status::refused(pass.settings.user_file_name, "no free slot"));
      }
      if (pass.image) {
        std::memcpy(pass.image.data() + record_offset(*slot), rec, kUserRecordSize);
      } else {
        temp.seek(record_offset(*slot));
        temp.write(rec, kUserRecordSize);
      }
      slot_map[*slot] = kSlotUsed;
    }
    if (!temp.ok()) return write_error(pass, temp.status().reason());
  }
  if (pass.image) {
    temp.seek(0);
    temp.write(pass.image.data(), pass.image.size());
    pass.image.reset();
    if (!temp.ok()) return write_error(pass, temp.status().reason());
  }
  return Failure{};
}

// Stores the user count in the HEADER record of `msg`: the message file
// (`opened_as` the file as it was opened, which it must still be), or the
// held-back message file's successor. *old_record receives record 1 as it
// was, for putting back. Every failure leaves record 1 as it was.
Failure store_user_count(UserPass& pass, File& msg, const std::string& path,
                         const std::optional<FileIdentity>& opened_as, Record* old_record) {
  const std::string& msg_name = pass.settings.msg_file_name;
  msg.seek(0);
  size_t got = msg.read(old_record->data(), old_record->size());
  LoadedHeader loaded = load_header_record(msg);
  switch (loaded.status) {
    case LoadedHeader::Status::kLoaded:
      if (got == old_record->size()) break;
      [[fallthrough]];
    case LoadedHeader::Status::kUnreadable:
      if (!msg.ok())
        return failure(FailedStep::kUserPassRead,
                       Status::io_error(msg_name, msg.status().reason()));
      return failure(FailedStep::kUserPassRead,
                     Status::damaged(msg_name, "the HEADER record cannot be read whole"));
    case LoadedHeader::Status::kTooLarge:
      // Its record numbers would wrap in the HEADER record.
      return failure(FailedStep::kUsersMsgFileTooLarge,
                     Status::damaged(msg_name, "more than 32767 records"));
    case LoadedHeader::Status::kInconsistent: {
      // Worded as the message phase words it; the step tells the pass's.
      Failure f = inconsistent_header_failure(msg_name, loaded);
      f.step = FailedStep::kUsersHeaderInconsistent;
      return f;
    }
  }
  // The board may have written a message since the HEADER record was read:
  // its update must not be written over.
  if (opened_as && pass.fs.identity(path) != opened_as) {
    return failure(FailedStep::kFileChanged, Status::changed(msg_name));
  }
  HeaderValues values = loaded.values;
  values.user_count = pass.record.kept;
  store_header_record(msg, values);
  pass.record.header_read = loaded.values;
  pass.record.header_stored = values;
  return Failure{};
}

// The user count stored in the message file itself, made durable; on a
// failure the old record 1 is put back.
Failure store_user_count_in_place(UserPass& pass, const std::string& path, Record* old_record) {
  const std::string& msg_name = pass.settings.msg_file_name;
  std::unique_ptr<File> msg;
  const Status opening = pass.fs.open(path, OpenMode::kReadWrite, &msg);
  if (!opening.ok()) {
    return failure(FailedStep::kUserPassOpen, Status::io_error(msg_name, opening.reason()));
  }
  const std::optional<FileIdentity> opened_as = msg->identity();
  Failure stored = store_user_count(pass, *msg, path, opened_as, old_record);
  if (stored.failed()) {
    msg->close();
    return stored;
  }
  const Status written = finish_written_file(*msg);
  if (!written.ok()) {
    std::unique_ptr<File> again;
    if (pass.fs.open(path, OpenMode::kReadWrite, &again).ok()) {
      again->seek(0);
      again->write(old_record->data(), old_record->size());
      // The best that can be done: the write that failed is what is said.
      (void)finish_written_file(*again);
    }
    pass.record.header_read.reset();
    pass.record.header_stored.reset();
    return failure(FailedStep::kUserPassWrite, Status::io_error(msg_name, written.reason()));
  }
  return Failure{};
}

// Opens the users file and takes its size; the failure of a pass that
// cannot go on, or none.
Failure open_users_file(UserPass& pass, const SuccessorNames& names) {
  const UserPassSettings& s = pass.settings;
  pass.users_path = names.target;
  const Status opening = pass.fs.open(pass.users_path, OpenMode::kRead, &pass.users);
  if (!opening.ok()) {
    return failure(FailedStep::kUserPassOpen, Status::io_error(s.user_file_name, opening.reason()));
  }
  const int64_t length = pass.users->size();
  if (length < 0) {
    return failure(FailedStep::kUserPassRead,
                   Status::io_error(s.user_file_name, pass.users->status().reason()));
  }
  if (whole_records(length) >= kSlotMapSize) {
    return failure(FailedStep::kUsersFileTooLarge,
                   Status::refused(s.user_file_name, "32767 or more records"));
  }
  pass.slot_count = static_cast<int16_t>(whole_records(length));
  return Failure{};
}

// Makes the staged users file; the failure of a pass that cannot go on, or none.
Failure stage_users_file(UserPass& pass, const SuccessorNames& names, Clock& clock) {
  const UserPassSettings& s = pass.settings;
  const std::optional<FileIdentity> users_read_as = pass.users->identity();
  if (!names.lies_beside) {
    return failure(FailedStep::kUsersTempNotBeside,
                   Status::refused(s.user_file_name, "its temporary file would lie elsewhere"),
                   names.beside_name);
  }
  MadeStagedFile made =
      StagedFile::create(pass.fs, clock, names.temp_path, names.target, names.beside_path);
  if (!made.status.ok()) {
    if (made.status.is(Status::Kind::kInUse)) {
      return failure(FailedStep::kUsersTempInUse, Status::in_use(names.temp_name),
                     s.user_file_name);
    }
    return failure(FailedStep::kUsersTempOpen,
                   Status::io_error(names.temp_name, made.status.reason()));
  }
  pass.temp = std::move(made.file);
  if (users_read_as) pass.temp->expect_target(*users_read_as);
  return Failure{};
}

// The user count into the HEADER record: of the held-back message file,
// which is then synced once, else of the message file itself (kept in
// `put_back` for a users file that is not placed).
Failure store_the_count(UserPass& pass, StagedFile* held_msg, HeaderPutBack* put_back) {
  const UserPassSettings& s = pass.settings;
  if (!held_msg) {
    put_back->path = resolve_existing(pass.fs, s.msg_file_name);
    return store_user_count_in_place(pass, put_back->path, &put_back->old_record);
  }
  Failure stored = store_user_count(pass, held_msg->file(), held_msg->path(), std::nullopt,
                                    &put_back->old_record);
  if (stored.failed()) return stored;
  const Status finished = held_msg->finish();
  if (!finished.ok()) {
    return failure(FailedStep::kUserPassWrite,
                   Status::io_error(s.msg_file_name, finished.reason()));
  }
  return Failure{};
}

void say_summary(UserPass& pass) {
  char summary[96];
  std::snprintf(summary, sizeof summary,
                "Usrs: %05d deleted, %05d active (%04d exempt, %04d locked).", pass.record.deleted,
                pass.record.kept, pass.record.exempt, pass.record.locked_out);
  pass.progress().line(std::string("  ") + summary);
  pass.report.report(summary, false, LogLevel::kSummary);
}

}  // namespace

Status put_back_header(FileSystem& fs, const HeaderPutBack& put_back) {
  std::unique_ptr<File> msg;
  const Status opened = fs.open(put_back.path, OpenMode::kReadWrite, &msg);
  if (!opened.ok()) return opened.about(put_back.path);
  msg->seek(0);
  msg->write(put_back.old_record.data(), put_back.old_record.size());
  return finish_written_file(*msg).about(put_back.path);
}

UserPassResult missing_names(bool user_file_named, bool msg_file_named) {
  UserPassResult result;
  if (!user_file_named) {
    result.failures.push_back(
        failure(FailedStep::kUsersFileNotNamed, Status::bad_argument("", "no -u")));
  }
  if (!msg_file_named) {
    result.failures.push_back(
        failure(FailedStep::kMsgFileNotNamedForUsers, Status::bad_argument("", "no -m")));
  }
  return result;
}

UserPassResult hold_back_users_file(const std::string& user_file_name) {
  return UserPassResult::failed(
      failure(FailedStep::kUsersHeldBack,
              Status::refused(user_file_name, "the message file was not rewritten")));
}

UserPassResult UserPassResult::failed(Failure failure) {
  UserPassResult result;
  result.failures.push_back(std::move(failure));
  return result;
}

bool pass_not_run(const std::vector<Failure>& failures) {
  for (const Failure& f : failures) {
    switch (f.step) {
      case FailedStep::kUsersFileNotNamed:
      case FailedStep::kMsgFileNotNamedForUsers:
      case FailedStep::kUsersTempNameTooLong:
      case FailedStep::kUserPassOpen:
        break;
      default:
        return false;
    }
  }
  return true;
}

bool pass_stopped_at_header(const std::vector<Failure>& failures) {
  return !failures.empty() && failures.front().step == FailedStep::kUsersHeaderInconsistent;
}

bool UserPassResult::not_run() const {
  return !completed && pass_not_run(failures);
}

bool UserPassResult::inconsistent_header() const {
  return !completed && pass_stopped_at_header(failures);
}

UserPassResult clean_users_file(const UserPassSettings& s, const MsgIndex* remap,
                                std::unique_ptr<StagedFile> held_msg, UserTables& tables,
                                Platform& platform, Reporter& report) {
  UserPass pass(s, remap, tables, platform, report);
  report.report("Processing " + s.user_file_name + ".", true, LogLevel::kDetail);
  // The users file's own NAME.$$U, and the temporary file (PELKARO.$$U in a
  // work directory, or that same name beside the users file).
  const std::optional<SuccessorNames> names =
      successor_names(pass.fs, s.user_file_name, s.work_dir, kTempSuffix);
  if (!names) {
    return UserPassResult::failed(failure(FailedStep::kUsersTempNameTooLong,
                                          Status::bad_argument(s.user_file_name, "name too long")));
  }
  pass.temp_name = names->temp_name;
  pass.beside_name = names->beside_name;
  if (Failure f = open_users_file(pass, *names); f.failed())
    return UserPassResult::failed(std::move(f));
  if (Failure f = stage_users_file(pass, *names, platform.clock); f.failed()) {
    return UserPassResult::failed(std::move(f));
  }
  prefill(pass);
  if (Failure f = place_users(pass); f.failed()) return UserPassResult::failed(std::move(f));
  pass.users->close();
  const Status finished = pass.temp->finish();
  if (!finished.ok()) return UserPassResult::failed(write_error(pass, finished.reason()));
  // With a work directory the finished file is first copied beside the
  // users file, so that only a rename is left for the replacement.
  const Status beside = pass.temp->bring_beside();
  if (!beside.ok()) {
    return UserPassResult::failed(failure(FailedStep::kUsersTempWrite,
                                          Status::io_error(names->beside_name, beside.reason())));
  }
  HeaderPutBack put_back;
  if (Failure f = store_the_count(pass, held_msg.get(), &put_back); f.failed()) {
    return UserPassResult::failed(std::move(f));
  }
  say_summary(pass);
  // Like the users file, the message file's successor is brought beside it
  // first, so that only a rename is left to do.
  const Status msg_beside = held_msg ? held_msg->bring_beside() : Status();
  if (!msg_beside.ok()) {
    return UserPassResult::failed(failure(FailedStep::kUserPassWrite,
                                          Status::io_error(s.msg_file_name, msg_beside.reason())));
  }
  UserPassResult result;
  result.completed = true;
  result.record = std::move(pass.record);
  result.users_file = std::move(pass.temp);
  result.held_msg = std::move(held_msg);
  if (!result.held_msg) result.put_back = put_back;
  return result;
}

}  // namespace pelkaro
