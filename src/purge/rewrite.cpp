#include "purge/rewrite.h"

#include <cstdio>
#include <deque>

#include "msgfile/decimal_field.h"
#include "msgfile/header.h"
#include "msgfile/index.h"
#include "msgfile/records.h"
#include "platform/safe_replace.h"
#include "purge/archive.h"
#include "run/exit_request.h"
#include "run/run.h"
#include "run/sixteen_bit.h"

namespace pelkaro {
namespace {

// Moves the messages that stay from the input to the output in batches: each
// is read into a buffer of exactly its size, as many as memory holds, and the
// batch is written out whenever memory runs out and once at the end.
class MessageCopier {
 public:
  MessageCopier(Run& run, File& input, File& output)
      : run_(run), index_(run.index), input_(input), output_(output), quiet_(run.opts.quiet) {}

  // Copies every entry that is not removed; false when a read or write failed.
  bool copy_all() {
    Console& console = run_.platform.console;
    if (quiet_) console.write("\r\x1b[K\r  Reading ");
    while (read_pos_ < index_.count()) {
      if (quiet_ && read_pos_ % 32 == 0) console.write(".");
      const MsgIndexEntry& e = index_[read_pos_];
      if (e.number == kRemoved) {
        ++read_pos_;
        continue;
      }
      const size_t size = static_cast<size_t>(e.blocks) * kRecordSize;
      Buffer text = run_.platform.alloc.allocate(size);
      if (!text && write_pos_ == read_pos_) {
        // Not even this one message fits in memory: it goes across record by record.
        if (!quiet_) console.write(format_report("\r  Reading %05d", e.new_number));
        if (!stream_message(e)) return false;
        ++read_pos_;
        write_pos_ = read_pos_;
        continue;
      }
      if (!text) {
        if (!flush_buffered_messages()) return false;
        if (quiet_) console.write("\r\x1b[K\r  Reading ");
        continue;  // the same entry again, with the memory just given back
      }
      input_.seek(e.file_offset);
      if (input_.read(text.data(), size) != size || !input_.ok()) {
        input_.fail("message at byte " + std::to_string(e.file_offset) + " cannot be read");
        return false;
      }
      if (!quiet_) console.write(format_report("\r  Reading %05d", e.new_number));
      batch_.push_back(std::move(text));
      ++read_pos_;
    }
    return flush_buffered_messages();
  }

 private:
  // Writes, in index order, every buffered message and gives its memory back.
  bool flush_buffered_messages() {
    Console& console = run_.platform.console;
    if (quiet_) console.write("\r  Writing ");
    for (; write_pos_ < read_pos_; ++write_pos_) {
      if (quiet_ && write_pos_ % 32 == 0) console.write("o");
      const MsgIndexEntry& e = index_[write_pos_];
      if (e.number == kRemoved) continue;
      if (!quiet_) console.write(format_report("\r  Writing %05d", e.new_number));
      Buffer text = std::move(batch_.front());
      batch_.pop_front();
      if (run_.opts.renumber) put_decimal_field(e.new_number, text.data() + kMsgNumberAt, 4);
      write_message(e, text.data(), text.size());
      if (!output_.ok()) return false;
    }
    return true;
  }

  void write_message(const MsgIndexEntry& e, const uint8_t* data, size_t size) {
    run_.header.next_free_record = add16(run_.header.next_free_record, e.blocks);
    output_.write(data, size);
  }

  // Copies one message a record at a time.
  bool stream_message(const MsgIndexEntry& e) {
    if (!quiet_) run_.platform.console.write(format_report("\r  Writing %05d", e.new_number));
    run_.header.next_free_record = add16(run_.header.next_free_record, e.blocks);
    Record rec;
    for (int16_t b = 0; b < e.blocks; ++b) {
      input_.seek(e.file_offset + static_cast<int32_t>(b) * kRecordSize);
      if (input_.read(rec.data(), rec.size()) != rec.size() || !input_.ok()) {
        input_.fail("message at byte " + std::to_string(e.file_offset) + " cannot be read");
        return false;
      }
      if (b == 0 && run_.opts.renumber)
        put_decimal_field(e.new_number, rec.data() + kMsgNumberAt, 4);
      output_.write(rec.data(), rec.size());
      if (!output_.ok()) return false;
    }
    return true;
  }

  Run& run_;
  MsgIndex& index_;
  File& input_;
  File& output_;
  const bool quiet_;
  size_t read_pos_ = 0;
  size_t write_pos_ = 0;
  std::deque<Buffer> batch_;  // texts of the entries from write_pos_ to read_pos_ that stay
};

// The HEADER and NODE records, copied unchanged to the start of the output.
bool copy_header_and_nodes(Run& run, File& input, File& output, const std::string& temp_path) {
  const size_t size = static_cast<size_t>(run.header.first_msg_record - 1) * kRecordSize;
  Buffer area = run.platform.alloc.allocate(size);
  if (!area) {
    output.close();
    run.platform.fs.remove(temp_path);
    log_no_memory(run, "messages buffer");
    end_program(kExitBadArgumentOrMemory);
  }
  input.seek(0);
  output.seek(0);
  if (input.read(area.data(), size) != size || !input.ok()) {
    input.fail("HEADER and NODE records cannot be read whole");
    return false;
  }
  output.write(area.data(), size);
  return output.ok();
}

void alert(Run& run, const std::string& text) {
  log_line(run, text, true, LogLevel::kAlert);
  run.data_failure = run.msg_phase_failed = true;
}

}  // namespace

void rewrite_message_file(Run& run, File& input, const RewriteTarget& target, int16_t deleted_count,
                          int16_t active_count, bool link_repaired) {
  const RunOptions& o = run.opts;
  FileSystem& fs = run.platform.fs;
  const std::string& name = *o.msg_file_name;
  const bool in_place = o.pack_in_place && !link_repaired;

  std::unique_ptr<File> output;
  if (in_place) {
    output = fs.open(target.msg_path, OpenMode::kReadWrite);
    if (!output) {
      log_open_error(run, name);
      input.close();
      return;
    }
    output->seek(record_offset(run.header.first_msg_record));
  } else {
    output = create_temp_file(fs, target.temp_path);
    if (!output) {
      // The message file cannot be rewritten and stays as it is: a failure
      // of the run like any failed write.
      alert(run, "Error opening temporary MESSAGES file.");
      input.close();
      return;
    }
  }
  const int16_t loaded_highest = run.header.highest_msg_number;
  run.header.next_free_record = run.header.first_msg_record;

  bool copied = in_place || copy_header_and_nodes(run, input, *output, target.temp_path);
  // The removed messages go to the archive while the input still holds them
  // all, before any message is copied (in place, before anything is written).
  // An archive that cannot be opened or written has been reported; the
  // rewrite still drops the removed messages, as the sysop asked, and the run
  // ends with exit code 3 so that the missing archive does not go unnoticed.
  if (copied && o.save_old && deleted_count != 0 && !archive_removed_messages(run, input)) {
    run.data_failure = true;
  }
  copied = copied && MessageCopier(run, input, *output).copy_all();

  if (copied) {
    MsgIndex& index = run.index;
    if (index.count() > 0) {
      run.header.highest_msg_number = index[index.count() - 1].new_number;
    } else {
      run.header.highest_msg_number = o.renumber ? 0 : loaded_highest;
    }
    if (in_place) {
      Record blank;
      blank.fill(' ');
      for (int32_t r = run.header.next_free_record; r <= run.header.last_record && output->ok();
           ++r) {
        output->write(blank.data(), blank.size());
      }
    } else {
      run.header.last_record = add16(run.header.next_free_record, -1);
    }
    store_header_record(run, *output);
  }
  input.close();
  std::string error;
  const bool written = finish_written_file(*output, &error) && copied;
  if (!written) {
    if (error.empty()) error = input.ok() ? output->error() : input.error();
    if (in_place) {
      alert(run, "Error writing " + name + " in place: " + error + "; it may be damaged.");
    } else {
      fs.remove(target.temp_path);
      alert(run,
            "Error writing temporary MESSAGES file: " + error + "; " + name + " left as it was.");
    }
    return;
  }

  run.platform.console.write("\r\x1b[K");
  log_line(run, format_report("Msgs: %05d deleted, %05d active.", deleted_count, active_count),
           true, LogLevel::kSummary);
  if (in_place) {
    run.remap_ready = o.renumber;
    return;
  }
  if (o.renumber && o.user_phase_wanted) {
    // The user pass puts this file in place together with the remapped users.
    run.pending_msg = PendingReplacement{true, target.temp_path, target.msg_path, target.beside};
    run.remap_ready = true;
    return;
  }
  if (!replace_file(fs, target.temp_path, target.msg_path, target.beside, &error)) {
    if (fs.exists(target.temp_path)) fs.remove(target.temp_path);
    alert(run, "Error replacing " + name + ": " + error + ".");
    return;
  }
  run.remap_ready = o.renumber;
}

}  // namespace pelkaro
