#include "purge/rewrite.h"

#include <algorithm>
#include <deque>

#include "base/sixteen_bit.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"
#include "platform/held_interrupts.h"
#include "purge/archive.h"
#include "storage/safe_replace.h"

namespace pelkaro {
namespace {

// The one buffer of a copy through the temporary file holds a batch of this
// many bytes, or the largest message that stays when that is larger.
constexpr size_t kCopyBatchBytes = 256 * 1024;

// Moves the messages that stay from the input to the output in batches, in
// index order, and counts the records written into `next_free_record`.
//  - Through the temporary file one buffer is taken for the whole copy and
//    used again for every batch: as many messages as it holds are read into
//    it one after the other and written out together, so the memory of the
//    copy does not grow with the file.
//  - In place, and when that buffer cannot be had, each message is read into
//    a buffer of exactly its size, as many as memory holds, and the batch is
//    written out whenever memory runs out and once at the end.
class MessageCopier {
 public:
  MessageCopier(const MsgIndex& index, File& input, File& output, const RewritePlan& plan,
                Allocator& alloc, Reporter& report, int16_t& next_free_record)
      : index_(index),
        input_(input),
        output_(output),
        alloc_(alloc),
        report_(report),
        next_free_record_(next_free_record),
        quiet_(plan.quiet),
        renumber_(plan.renumber),
        in_place_(plan.in_place) {}

  // Copies every entry that is not removed; false when a read or write failed.
  bool copy_all() {
    if (!in_place_) {
      Buffer buffer = alloc_.allocate(one_buffer_size());
      if (buffer) return copy_through(buffer);
    }
    if (quiet_) report_.progress().restart("  Reading ");
    while (const MsgIndexEntry* kept = next_kept()) {
      const MsgIndexEntry& e = *kept;
      const size_t size = static_cast<size_t>(e.blocks) * kRecordSize;
      Buffer text = alloc_.allocate(size);
      if (!text && write_pos_ == read_pos_) {
        // Not even this one message fits in memory: it goes across record by record.
        if (!quiet_) report_.progress().count("  Reading ", e.new_number);
        if (!stream_message(e)) return false;
        ++read_pos_;
        write_pos_ = read_pos_;
        continue;
      }
      if (!text) {
        if (!flush_buffered_messages()) return false;
        if (quiet_) report_.progress().restart("  Reading ");
        continue;  // the same entry again, with the memory just given back
      }
      if (!read_message(e, text.data())) return false;
      batch_.push_back(std::move(text));
      ++read_pos_;
    }
    return flush_buffered_messages();
  }

 private:
  // The next entry that stays, from read_pos_ on, the removed ones passed
  // over; with -q a mark for every 32nd entry looked at (again when the
  // same entry is looked at again after a batch went out). Null at the end.
  const MsgIndexEntry* next_kept() {
    while (read_pos_ < index_.count()) {
      if (quiet_ && read_pos_ % 32 == 0) report_.progress().mark('.');
      const MsgIndexEntry& e = index_[read_pos_];
      if (!e.goes()) return &e;
      ++read_pos_;
    }
    return nullptr;
  }

  // The size of the one buffer: a batch's worth, at least the largest
  // message that stays, at most all of them together.
  size_t one_buffer_size() const {
    size_t largest = 0, all = 0;
    for (size_t i = 0; i < index_.count(); ++i) {
      if (index_[i].goes()) continue;
      const size_t size = static_cast<size_t>(index_[i].blocks) * kRecordSize;
      largest = std::max(largest, size);
      all += size;
    }
    return std::min(all, std::max(largest, kCopyBatchBytes));
  }

  // Reads the message of `e` into `text`, showing its number.
  bool read_message(const MsgIndexEntry& e, uint8_t* text) {
    const size_t size = static_cast<size_t>(e.blocks) * kRecordSize;
    input_.seek(e.file_offset);
    if (input_.read(text, size) != size || !input_.ok()) {
      input_.fail("message at byte " + std::to_string(e.file_offset) + " cannot be read");
      return false;
    }
    if (!quiet_) report_.progress().count("  Reading ", e.new_number);
    return true;
  }

  // The copy through one buffer: a message that does not fit behind the
  // ones already in it first sends them on, and the buffer starts again
  // from its beginning. The console shows the batches as the copy that
  // buffers each message does when memory runs out.
  bool copy_through(Buffer& buffer) {
    size_t used = 0;
    if (quiet_) report_.progress().restart("  Reading ");
    while (const MsgIndexEntry* kept = next_kept()) {
      const MsgIndexEntry& e = *kept;
      const size_t size = static_cast<size_t>(e.blocks) * kRecordSize;
      if (used + size > buffer.size()) {
        if (!write_batch(buffer.data())) return false;
        used = 0;
        if (quiet_) report_.progress().restart("  Reading ");
        continue;  // the same entry again, at the start of the buffer
      }
      if (!read_message(e, buffer.data() + used)) return false;
      used += size;
      ++read_pos_;
    }
    return write_batch(buffer.data());
  }

  // Writes the batch in `text`, the messages from write_pos_ to read_pos_
  // that stay, one after the other, with one write.
  bool write_batch(uint8_t* text) {
    if (quiet_) report_.progress().begin("  Writing ");
    size_t used = 0;
    for (; write_pos_ < read_pos_; ++write_pos_) {
      if (quiet_ && write_pos_ % 32 == 0) report_.progress().mark('o');
      const MsgIndexEntry& e = index_[write_pos_];
      if (e.goes()) continue;
      if (!quiet_) report_.progress().count("  Writing ", e.new_number);
      if (renumber_) put_decimal_field(text + used, kMsgNumberField, e.new_number);
      next_free_record_ = add16(next_free_record_, e.blocks);
      used += static_cast<size_t>(e.blocks) * kRecordSize;
    }
    if (used > 0) output_.write(text, used);
    return output_.ok();
  }

  // Writes, in index order, every buffered message and gives its memory back.
  bool flush_buffered_messages() {
    if (quiet_) report_.progress().begin("  Writing ");
    for (; write_pos_ < read_pos_; ++write_pos_) {
      if (quiet_ && write_pos_ % 32 == 0) report_.progress().mark('o');
      const MsgIndexEntry& e = index_[write_pos_];
      if (e.goes()) continue;
      if (!quiet_) report_.progress().count("  Writing ", e.new_number);
      Buffer text = std::move(batch_.front());
      batch_.pop_front();
      if (renumber_) put_decimal_field(text.data(), kMsgNumberField, e.new_number);
      next_free_record_ = add16(next_free_record_, e.blocks);
      output_.write(text.data(), text.size());
      if (!output_.ok()) return false;
    }
    return true;
  }

  // Copies one message a record at a time.
  bool stream_message(const MsgIndexEntry& e) {
    if (!quiet_) report_.progress().count("  Writing ", e.new_number);
    next_free_record_ = add16(next_free_record_, e.blocks);
    Record rec;
    for (int16_t b = 0; b < e.blocks; ++b) {
      input_.seek(e.file_offset + static_cast<int32_t>(b) * kRecordSize);
      if (input_.read(rec.data(), rec.size()) != rec.size() || !input_.ok()) {
        input_.fail("message at byte " + std::to_string(e.file_offset) + " cannot be read");
        return false;
      }
      if (b == 0 && renumber_) put_decimal_field(rec, kMsgNumberField, e.new_number);
      output_.write(rec.data(), rec.size());
      if (!output_.ok()) return false;
    }
    return true;
  }

  const MsgIndex& index_;
  File& input_;
  File& output_;
  Allocator& alloc_;
  Reporter& report_;
  int16_t& next_free_record_;
  const bool quiet_;
  const bool renumber_;
  const bool in_place_;
  size_t read_pos_ = 0;
  size_t write_pos_ = 0;
  std::deque<Buffer> batch_;  // texts of the entries from write_pos_ to read_pos_ that stay
};

enum class AreaCopy { kCopied, kFailed, kNoMemory };

// The HEADER and NODE records, copied unchanged to the start of the output.
AreaCopy copy_header_and_nodes(File& input, File& output, int16_t first_msg_record,
                               Allocator& alloc) {
  const size_t size = static_cast<size_t>(first_msg_record - 1) * kRecordSize;
  Buffer area = alloc.allocate(size);
  if (!area) return AreaCopy::kNoMemory;
  input.seek(0);
  output.seek(0);
  if (input.read(area.data(), size) != size || !input.ok()) {
    input.fail("HEADER and NODE records cannot be read whole");
    return AreaCopy::kFailed;
  }
  output.write(area.data(), size);
  return output.ok() ? AreaCopy::kCopied : AreaCopy::kFailed;
}

RewriteResult failed(RewriteResult result, FailedStep step, Status status,
                     std::string detail = {}) {
  result.failures.push_back(Failure{step, std::move(status), std::move(detail)});
  result.staged.reset();
  return result;  // an archive appended stays in the result, to be cut back
}

// The output of the rewrite: the message file itself (in place), or its
// staged successor in `result`. Null, with the result's failure set, when
// there is none.
File* open_output(File& input, const RewritePlan& plan, Platform& platform, RewriteResult& result,
                  std::unique_ptr<File>& in_place_output) {
  if (plan.in_place) {
    const Status opening = platform.fs.open(plan.msg_path, OpenMode::kReadWrite, &in_place_output);
    if (!opening.ok()) {
      result.failures.push_back(
          Failure{FailedStep::kMsgOpenInPlace, Status::io_error(plan.name, opening.reason()), {}});
      input.close();
      return nullptr;
    }
    in_place_output->seek(record_offset(plan.header.first_msg_record));
    return in_place_output.get();
  }
  MadeStagedFile made =
      StagedFile::create(platform.fs, platform.clock, plan.temp_path, plan.msg_path, plan.beside);
  if (!made.status.ok()) {
    // The message file cannot be rewritten and stays as it is: a failure
    // of the run like any failed write.
    input.close();
    if (made.status.is(Status::Kind::kInUse)) {
      result = failed(std::move(result), FailedStep::kMsgTempInUse, Status::in_use(plan.temp_name),
                      plan.name);
    } else {
      result = failed(std::move(result), FailedStep::kMsgTempOpen,
                      Status::io_error(plan.temp_name, made.status.reason()));
    }
    return nullptr;
  }
  result.staged = std::move(made.file);
  if (plan.read_as) result.staged->expect_target(*plan.read_as);
  return &result.staged->file();
}

// The HEADER's values once the messages are copied, and the blanks behind
// them in place; then the HEADER record.
void finish_header(const RewritePlan& plan, const MsgIndex& index, File& output,
                   HeaderValues& header) {
  if (index.count() > 0) {
    header.highest_msg_number = index[index.count() - 1].new_number;
  } else {
    header.highest_msg_number = plan.renumber ? 0 : plan.header.highest_msg_number;
  }
  if (plan.in_place) {
    Record blank;
    blank.fill(' ');
    for (int32_t r = header.next_free_record; r <= header.last_record && output.ok(); ++r) {
      output.write(blank.data(), blank.size());
    }
  } else {
    header.last_record = add16(header.next_free_record, -1);
  }
  store_header_record(output, header);
}

// The output made durable (a successor that takes more is synced by the one
// who writes last); the failure in the result when it is not whole.
bool written_whole(File& input, File& output, const RewritePlan& plan, bool copied,
                   RewriteResult& result) {
  const Status finished = plan.in_place ? finish_written_file(output)
                          : plan.sync   ? result.staged->finish()
                                        : Status();
  const bool written = finished.ok() && output.ok() && copied;
  if (written) return true;
  std::string error = finished.reason();
  if (error.empty()) error = input.ok() ? output.status().reason() : input.status().reason();
  result = failed(std::move(result),
                  plan.in_place ? FailedStep::kMsgWriteInPlace : FailedStep::kMsgWriteTemp,
                  Status::io_error(plan.name, error));
  return false;
}

// The HEADER and NODE records into a new file; in place they stay where
// they are.
AreaCopy copy_front(File& input, File& output, const RewritePlan& plan, int16_t first_msg_record,
                    Allocator& alloc) {
  if (plan.in_place) return AreaCopy::kCopied;
  return copy_header_and_nodes(input, output, first_msg_record, alloc);
}

// The removed messages go to the archive while the input still holds them
// all, before any message is copied (in place, before anything is
// written); without a complete archive none of them may go. The result
// that ends the rewrite, if it ends here.
std::optional<RewriteResult> archive_removed(File& input, const RewritePlan& plan,
                                             const MsgIndex& index, Platform& platform,
                                             Reporter& report, RewriteResult& result) {
  if (!plan.archive) return std::nullopt;
  ArchiveResult archive = archive_removed_messages(plan.name, index, input, platform, report);
  if (!archive.complete) {
    input.close();
    result.failures = std::move(archive.failures);
    return failed(std::move(result), FailedStep::kMsgRemovedNotArchived,
                  Status::io_error(plan.name, "the removed msgs could not be archived"));
  }
  result.archived = archive.appended;
  return std::nullopt;
}

// In place, nothing has been written yet: the board must not have written
// to the file since it was read, or its message would be written over. The
// result that ends the rewrite, if it has.
std::optional<RewriteResult> changed_since_read(File& input, const RewritePlan& plan,
                                                Platform& platform, RewriteResult& result) {
  if (!(plan.in_place && plan.read_as && platform.fs.identity(plan.msg_path) != plan.read_as)) {
    return std::nullopt;
  }
  input.close();
  return failed(std::move(result), FailedStep::kMsgChangedDuringRun, Status::changed(plan.name));
}

}  // namespace

RewriteResult rewrite_message_file(File& input, const RewritePlan& plan, const MsgIndex& index,
                                   Platform& platform, Reporter& report) {
  RewriteResult result;
  std::unique_ptr<File> in_place_output;
  File* output = open_output(input, plan, platform, result, in_place_output);
  if (!output) return result;
  HeaderValues header = plan.header;
  header.next_free_record = header.first_msg_record;
  const AreaCopy front = copy_front(input, *output, plan, header.first_msg_record, platform.alloc);
  if (front == AreaCopy::kNoMemory) {
    result.failures.push_back(
        Failure{FailedStep::kMsgNoMemory, Status::no_memory("messages buffer"), {}});
    result.staged.reset();
    return result;
  }
  bool copied = front == AreaCopy::kCopied;
  if (copied) {
    if (std::optional<RewriteResult> ended =
            archive_removed(input, plan, index, platform, report, result)) {
      return std::move(*ended);
    }
    if (std::optional<RewriteResult> ended = changed_since_read(input, plan, platform, result)) {
      return std::move(*ended);
    }
  }
  // From the first write over the message file to its sync, an interrupt waits.
  std::optional<HeldInterrupts> held_interrupts;
  if (plan.in_place) held_interrupts.emplace();
  copied = copied && MessageCopier(index, input, *output, plan, platform.alloc, report,
                                   header.next_free_record)
                         .copy_all();
  if (copied) finish_header(plan, index, *output, header);
  input.close();
  if (!written_whole(input, *output, plan, copied, result)) return result;
  result.stored = header;
  report.progress().end();
  report.report(
      format_report("Msgs: %05d deleted, %05d active.", plan.counts.deleted, plan.counts.active),
      true, LogLevel::kSummary);
  return result;
}

}  // namespace pelkaro
