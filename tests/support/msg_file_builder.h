// Builds message files record by record for tests: a HEADER record that
// matches what was added (unless a test overrides a field), NODE records, and
// messages with a number, a date, a length, a killed mark and text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgfile/records.h"

namespace pelkaro {

class MsgFileBuilder {
 public:
  explicit MsgFileBuilder(int node_count = 3);

  // Appends a message of `blocks` records dated mm-dd-yy and returns the
  // record number of its header block. `text` fills the text blocks (byte 227
  // ends lines); the rest of the last block is blanks.
  int add_message(int number, const std::string& date, int blocks = 1, bool active = true,
                  const std::string& text = "");
  // Appends one record as given (a text block, free space) and returns its number.
  int add_record(const Record& rec);
  int add_blank_record();

  // Overrides of the HEADER record's fields (as text, blank-padded into the field).
  MsgFileBuilder& set_header_field(int offset, int length, const std::string& text);

  // Changes record n (from 1) after the fact: `text` written at `offset`.
  MsgFileBuilder& patch_record(int n, int offset, const std::string& text);
  // Overwrites record n with text that is no header block.
  MsgFileBuilder& corrupt_record(int n);

  int next_record() const { return static_cast<int>(records_.size()) + 1; }
  int node_count() const { return node_count_; }
  std::vector<uint8_t> bytes() const;

 private:
  int node_count_;
  int highest_ = 0;
  int messages_end_;  // record number just behind the last message
  std::vector<Record> records_;
  std::vector<std::pair<int, std::string>> header_overrides_;  // offset, padded text
};

// A message header block with the given fields, the rest blanks.
Record message_header(int number, const std::string& date, int blocks, bool active);
// A record of blanks with `text` at its start.
Record text_record(const std::string& text);
// The NODE record the repair writes.
Record blank_node_record();
// The decimal field of `rec` at offset/length as text.
std::string field_text(const std::vector<uint8_t>& file, int record, int offset, int length);
// The subject add_message gives message `number`, blank-padded over the
// whole field.
std::string builder_subject(int number);
// Where two files part: "" when they are equal, else the first record and
// byte that differ (or the lengths), so that a failure says what went wrong.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);

}  // namespace pelkaro
