#include "purge/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/file_names.h"
#include "base/version.h"
#include "msgfile/index.h"
#include "msgfile/records.h"
#include "platform/host_path.h"
#include "storage/safe_replace.h"
#include "storage/staged_file.h"

namespace pelkaro {
namespace {

constexpr uint8_t kControlByte = 1;
constexpr char kRoutingTag[] = "SEEN-BY:";
constexpr size_t kRoutingTagLength = sizeof kRoutingTag - 1;
constexpr size_t kSeparatorDashes = 72;
// Messages per progress dot.
constexpr int kDotEvery = 32;

// A header block field as "%W.Ws" shows it: the bytes up to the first NUL
// within the field, blanks in front when a NUL made it shorter.
std::string shown_field(const uint8_t* block, int offset, size_t width) {
  const uint8_t* field = block + offset;
  size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  std::string out(width - length, ' ');
  out.append(reinterpret_cast<const char*>(field), length);
  return out;
}

// A line that the archive leaves out when it follows a line end: a control
// line or a routing line. `line` points at the line's first byte.
bool is_dropped_line(const uint8_t* line, const uint8_t* end) {
  if (line < end && *line == kControlByte) return true;
  return static_cast<size_t>(end - line) >= kRoutingTagLength &&
         std::memcmp(line, kRoutingTag, kRoutingTagLength) == 0;
}

// The byte just behind the line that starts at `line`: after its "\n", or the
// end of the text for a last line without a line end.
uint8_t* end_of_line(uint8_t* line, uint8_t* end) {
  uint8_t* lf = std::find(line, end, static_cast<uint8_t>('\n'));
  return lf == end ? end : lf + 1;
}

// Writes text to the archive as DOS text mode stores it, through a small
// buffer of its own so that a message of any size needs no second copy.
class DosTextWriter {
 public:
  explicit DosTextWriter(File& file) : file_(file) {}
  ~DosTextWriter() { flush(); }

  void put(const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
      if (bytes[i] == '\n') add('\r');
      add(bytes[i]);
    }
  }
  void put(const std::string& text) { put(text.data(), text.size()); }

  void flush() {
    if (used_ > 0) file_.write(buffer_, used_);
    written_ += static_cast<int64_t>(used_);
    used_ = 0;
  }
  // The bytes handed to the file so far.
  int64_t written() const { return written_; }

 private:
  void add(uint8_t byte) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = byte;
  }

  File& file_;
  uint8_t buffer_[4096];
  size_t used_ = 0;
  int64_t written_ = 0;
};

}  // namespace

std::string archive_file_name(const std::string& msg_file_name, int yday) {
  char extension[16];
  std::snprintf(extension, sizeof extension, ".%03d", yday);
  return with_extension(msg_file_name, extension);
}

std::string conference_name(const std::string& archive_name) {
  std::string name = archive_name.substr(0, archive_name.find("M."));
  // Both separators separate on this host, as in every other file name.
  size_t separator = name.find_last_of("\\/");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::string archive_title(const std::string& conference, const LocalTime& now) {
  char date[32];
  std::snprintf(date, sizeof date, "%02d %.3s %04d (#%03d)", now.mday % 100,
                month_abbreviation(now.mon), (now.year + 1900) % 10000, now.yday);
  return std::string(kNameAndVersion) + " Message archive for " + conference + " conference, " +
         date;
}

std::string archive_separator() {
  return "\n" + std::string(kSeparatorDashes, '-');
}

std::string archive_heading(const uint8_t* header_block) {
  return "\nDate: " + shown_field(header_block, kMsgDateAt, kMsgDateLength) + ", " +
         shown_field(header_block, kMsgTimeAt, kMsgTimeLength) +
         "\nFrom: " + shown_field(header_block, kFromNameAt, kFromNameLength) +
         "\nTo:   " + shown_field(header_block, kToNameAt, kToNameLength) +
         "\nSubj: " + shown_field(header_block, kSubjectAt, kSubjectLength) + "\n\n";
}

void trim_fill(uint8_t* data, size_t length) {
  while (length > 0 && (data[length - 1] & 0x7F) <= 32) data[--length] = 0;
}

size_t archived_text(uint8_t* text, size_t length) {
  uint8_t* end = std::find(text, text + length, static_cast<uint8_t>(0));
  std::replace(text, end, kLineEndByte, static_cast<uint8_t>('\n'));

  // Control lines at the very start go, each with its line end (the last one
  // up to the end of the text when it has none).
  uint8_t* first = text;
  while (first < end && *first == kControlByte) first = end_of_line(first, end);

  // The first line that is left stays whatever it holds: only a line behind a
  // line end can be a dropped line. Dropping a line leaves the line end before
  // it to the line after it, so the other lines keep their starts and one pass
  // over the lines finds every line to drop.
  uint8_t* out = text;
  uint8_t* line = first;
  bool behind_line_end = false;
  while (line < end) {
    uint8_t* next = end_of_line(line, end);
    if (!(behind_line_end && is_dropped_line(line, end))) {
      std::memmove(out, line, static_cast<size_t>(next - line));
      out += next - line;
    }
    behind_line_end = true;
    line = next;
  }
  return static_cast<size_t>(out - text);
}

namespace {

enum class Outcome { kDone, kNoMemory, kWriteFailed };

// Writes the title and every removed message to the open archive. Stops at the
// first write that fails (what was written stays) and at the first message
// whose buffer cannot be had (the messages before it stay).
Outcome append_removed_messages(const MsgIndex& index, File& msg_file, File& archive,
                                ArchiveAppend& appended, Allocator& alloc, Reporter& report) {
  // The report is the progress's and the local time's: a failure goes back unsaid.
  DosTextWriter out(archive);
  const std::string& archive_name = appended.name;
  out.put(archive_title(conference_name(archive_name), report.local_now()));
  out.flush();
  if (!archive.ok()) return Outcome::kWriteFailed;

  int taken = 0;
  for (size_t i = 0; i < index.count(); ++i) {
    const MsgIndexEntry& entry = index[i];
    if (!entry.goes()) continue;
    if (taken % kDotEvery == 0) report.progress().mark('.');
    ++taken;

    // The whole message, header block and text blocks, however long. A count
    // below 1 cannot come from the scan; such an entry is shown by its header
    // block alone.
    size_t size = static_cast<size_t>(std::max<int>(entry.blocks, 1)) * kRecordSize;
    Buffer message = alloc.allocate(size);
    if (!message) return Outcome::kNoMemory;
    // A short read leaves the rest of the buffer zero, which ends the text.
    msg_file.seek(entry.file_offset);
    msg_file.read(message.data(), size);
    trim_fill(message.data(), size);

    out.put(archive_separator());
    out.put(archive_heading(message.data()));
    size_t text_length = archived_text(message.data() + kRecordSize, size - kRecordSize);
    out.put(message.data() + kRecordSize, text_length);
    out.flush();
    if (!archive.ok()) return Outcome::kWriteFailed;
    appended.messages = taken;
    appended.bytes = out.written();
  }
  appended.bytes = out.written();
  return Outcome::kDone;
}

}  // namespace

namespace {

// The host path of the archive, beside the message file, in *path; the
// failure when the name is too long, its directory cannot be listed to find
// it, or it would lie elsewhere.
Failure archive_path(const std::string& msg_file_name, const std::string& archive_name,
                     FileSystem& fs, std::string* path) {
  if (archive_name.size() > kMaxArchiveName) {
    return Failure{FailedStep::kArchiveNameTooLong,
                   Status::bad_argument(archive_name, "the archive's name is too long"),
                   {}};
  }
  const Status looked = look_up_existing(fs, archive_name, path);
  if (!looked.ok()) return Failure{FailedStep::kArchiveListing, looked, archive_name};
  if (!lies_beside(resolve_existing(fs, msg_file_name), *path)) {
    return Failure{FailedStep::kArchiveNotBeside,
                   Status::refused(archive_name, "it would lie elsewhere"), msg_file_name};
  }
  return Failure{};
}

// The failure of an archive that is not complete, and of its cut back.
ArchiveResult not_complete(ArchiveResult result, Failure failure) {
  result.failures.push_back(std::move(failure));
  return result;
}

}  // namespace

ArchiveResult archive_removed_messages(const std::string& msg_file_name, const MsgIndex& index,
                                       File& msg_file, Platform& platform, Reporter& report) {
  ArchiveResult result;
  FileSystem& fs = platform.fs;
  ArchiveAppend appended;
  appended.name = archive_file_name(msg_file_name, report.local_now().yday);
  Failure failure = archive_path(msg_file_name, appended.name, fs, &appended.path);
  if (failure.failed()) return not_complete(std::move(result), std::move(failure));
  const bool existed = fs.exists(appended.path);
  std::unique_ptr<File> archive;
  Status done = fs.open(appended.path, OpenMode::kAppendNoLink, &archive);
  if (!done.ok()) {
    return not_complete(
        std::move(result),
        Failure{FailedStep::kArchiveOpen, Status::io_error(appended.name, done.reason()), {}});
  }
  appended.length_before = existed ? archive->size() : -1;
  if (!existed) give_owner_of(fs, *archive, appended.path, resolve_existing(fs, msg_file_name));
  report.progress().end();
  report.progress().append("  Archiving old msgs");
  Outcome outcome =
      append_removed_messages(index, msg_file, *archive, appended, platform.alloc, report);
  appended.left_as = archive->identity();
  // The removed messages leave the message file once the rewrite replaces
  // it, so the archive holding them must be on disk first: its data, and its
  // name when this run created it (or found it empty: a file removed and
  // made again between the look and the open is new too).
  const bool made_here = appended.length_before <= 0;
  done = finish_written_file(*archive).about(appended.path);
  if (done.ok() && made_here) done = fs.sync_directory(directory_of(appended.path));
  const bool durable = done.ok();
  if (outcome == Outcome::kNoMemory) {
    result.failures.push_back(
        Failure{FailedStep::kArchiveNoMemory, Status::no_memory("messages buffer"), {}});
  }
  if (outcome == Outcome::kWriteFailed || !durable) {
    result.failures.push_back(
        Failure{FailedStep::kArchiveWrite, Status::io_error(appended.name, done.reason()), {}});
  }
  if (outcome != Outcome::kDone || !durable) {
    if (Failure cut = cut_back_archive(appended, fs); cut.failed()) {
      result.failures.push_back(std::move(cut));
    }
    return result;
  }
  report.progress().end();
  result.complete = true;
  result.appended = appended;
  return result;
}

namespace {

Failure cut_back_failure(const ArchiveAppend& appended, const Status& status) {
  return Failure{FailedStep::kArchiveCutBack, Status::io_error(appended.name, status.reason()), {}};
}

}  // namespace

Failure cut_back_archive(const ArchiveAppend& appended, FileSystem& fs) {
  std::unique_ptr<File> archive;
  const Status opening = fs.open(appended.path, OpenMode::kReadWrite, &archive);
  if (!opening.ok()) return cut_back_failure(appended, opening);
  // Another file at the name, or this one grown or cut by someone else since:
  // the bytes behind length_before are no longer only this run's.
  const std::optional<FileIdentity> now = archive->identity();
  const FileIdentity* left = appended.left_as ? &*appended.left_as : nullptr;
  if (!left || !now || !now->same_file(*left) || now->size != left->size) {
    return Failure{FailedStep::kArchiveNoLongerOurs,
                   Status::changed(appended.name, "no longer the archive as this run left it"),
                   {}};
  }
  Status done;
  if (appended.length_before < 0) {
    const std::optional<FileIdentity> named = fs.identity(appended.path);
    done = !named || !named->same_file(*left)
               ? Status::changed(appended.path, "the archive was replaced")
               : fs.remove(appended.path);
  } else {
    archive->truncate(appended.length_before);
    done = finish_written_file(*archive);
  }
  if (done.ok()) done = fs.sync_directory(directory_of(appended.path));
  if (!done.ok()) return cut_back_failure(appended, done);
  return {};
}

}  // namespace pelkaro
