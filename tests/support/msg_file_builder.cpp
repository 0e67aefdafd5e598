/*
 * Assembles a message file as a list of fixed-size records in memory, where a record's number is
 * its index plus one. The constructor lays down a HEADER still blank and the node records, and
 * everything added goes behind them. Adding a message also moves the counters from which bytes()
 * writes the HEADER's fields, on a copy, before joining the records. Overrides are applied last,
 * so a test can make the HEADER disagree with the rest.
 */
#include "support/msg_file_builder.h"

#include <algorithm>
#include <cstring>

namespace pelkaro {
namespace {

// Text that would run past the record's end is cut. `offset` must not exceed kRecordSize, because
// the space left is taken as an unsigned number.
void put_text(Record& rec, int offset, const std::string& text) {
  std::memcpy(rec.data() + offset, text.data(),
              std::min(text.size(), static_cast<size_t>(kRecordSize - offset)));
}

// Cuts as well as pads: with length 4, "7" becomes "7" and three blanks, and "12345" becomes
// "1234".
std::string padded(const std::string& text, int length) {
  std::string out = text.substr(0, static_cast<size_t>(length));
  out.resize(static_cast<size_t>(length), ' ');
  return out;
}

}  // namespace

std::string builder_subject(int number) {
  return padded("Subject of " + std::to_string(number), kSubjectLength);
}

std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      // Records count from 1 and bytes within them from 0, so a difference at index kRecordSize +
      // 5 reads "record 2 byte 5".
      return "record " + std::to_string(i / kRecordSize + 1) + " byte " +
             std::to_string(i % kRecordSize) + ": " + std::to_string(got[i]) + " instead of " +
             std::to_string(want[i]);
    }
  }
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes instead of " + std::to_string(want.size());
  }
  return "";
}

Record text_record(const std::string& text) {
  Record rec;
  rec.fill(' ');
  put_text(rec, 0, text);
  return rec;
}

Record blank_node_record() {
  return text_record(std::string(31, ' ') + "-1 0 0 0 0 0 0 0    0 0 0I");
}

Record message_header(int number, const std::string& date, int blocks, bool active) {
  Record rec = text_record("");
  put_text(rec, kMsgNumberAt, padded(std::to_string(number), 4));
  put_text(rec, kFromNameAt, padded("JOHN SENDER", 31));
  put_text(rec, kToNameAt, padded("ALL", 22));
  put_text(rec, kMsgTimeAt, "12:34:56");
  put_text(rec, kMsgDateAt, date);
  put_text(rec, kSubjectAt, builder_subject(number));
  rec[kActiveMarkAt] = active ? kActiveMark : 0xE2;
  put_text(rec, kBlockCountAt, padded(std::to_string(blocks), 4));
  return rec;
}

MsgFileBuilder::MsgFileBuilder(int node_count) : node_count_(node_count) {
  records_.push_back(text_record(""));  // HEADER, filled in by bytes()
  for (int i = 0; i < node_count; ++i) records_.push_back(blank_node_record());
  // Without messages this is the record behind the nodes: with 3 nodes, records 1 to 4 exist and
  // the value is 5.
  messages_end_ = next_record();
}

int MsgFileBuilder::add_message(int number, const std::string& date, int blocks, bool active,
                                const std::string& text) {
  int at = next_record();
  records_.push_back(message_header(number, date, blocks, active));
  // The header block is one of `blocks`, so 3 blocks give 2 text records, cut from `text` at 0 and
  // kRecordSize. Text beyond them is dropped, and blocks beyond the text are blank.
  for (int b = 1; b < blocks; ++b) {
    size_t from = static_cast<size_t>(b - 1) * kRecordSize;
    records_.push_back(text_record(from < text.size() ? text.substr(from, kRecordSize) : ""));
  }
  highest_ = std::max(highest_, number);
  // Only messages move this mark: records added behind the last message stay outside it until
  // another message follows them.
  messages_end_ = next_record();
  return at;
}

int MsgFileBuilder::add_record(const Record& rec) {
  records_.push_back(rec);
  return static_cast<int>(records_.size());
}

int MsgFileBuilder::add_blank_record() {
  return add_record(text_record(""));
}

MsgFileBuilder& MsgFileBuilder::set_header_field(int offset, int length, const std::string& text) {
  // Kept for bytes() rather than written now, since bytes() fills in the HEADER's fields afresh on
  // every call.
  header_overrides_.emplace_back(offset, padded(text, length));
  return *this;
}

MsgFileBuilder& MsgFileBuilder::patch_record(int n, int offset, const std::string& text) {
  // at() throws for a record that does not exist, n = 0 included. A patch to record 1 is lost
  // where bytes() writes a field of its own.
  put_text(records_.at(static_cast<size_t>(n - 1)), offset, text);
  return *this;
}

MsgFileBuilder& MsgFileBuilder::corrupt_record(int n) {
  records_.at(static_cast<size_t>(n - 1)) = text_record("overwritten by line noise");
  return *this;
}

std::vector<uint8_t> MsgFileBuilder::bytes() const {
  std::vector<Record> recs = records_;
  Record& h = recs[0];
  put_text(h, 0, padded(std::to_string(std::max(highest_, 1)), 8));
  put_text(h, 56, padded("0", 5));
  // The first record behind the HEADER and the nodes: 5 with 3 nodes.
  put_text(h, 67, padded(std::to_string(node_count_ + 2), 7));
  put_text(h, 74, padded(std::to_string(messages_end_), 7));
  put_text(h, 81, padded(std::to_string(recs.size()), 7));
  put_text(h, 88, padded("999", 7));
  put_text(h, 126, padded(std::to_string(node_count_), 2));
  for (const auto& o : header_overrides_) put_text(h, o.first, o.second);
  std::vector<uint8_t> out;
  out.reserve(recs.size() * kRecordSize);
  for (const auto& r : recs) out.insert(out.end(), r.begin(), r.end());
  return out;
}

std::string field_text(const std::vector<uint8_t>& file, int record, int offset, int length) {
  size_t at = static_cast<size_t>(record - 1) * kRecordSize + static_cast<size_t>(offset);
  if (at + static_cast<size_t>(length) > file.size()) return "<outside file>";
  return std::string(file.begin() + static_cast<long>(at),
                     file.begin() + static_cast<long>(at) + length);
}

}  // namespace pelkaro
