// The message file's layout: 128-byte records numbered from 1.
//
// Record 1 is the HEADER record, records 2 to node_count + 1 the NODE records,
// then the messages from first_msg_record to next_free_record - 1, each a
// header block followed by block_count - 1 text blocks, then free space. The
// chain of block counts is the only way messages are found.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace pelkaro {

constexpr int kRecordSize = 128;
// Record numbers are 16-bit signed: a message file holds at most this many.
constexpr int32_t kMaxRecords = 32767;

using Record = std::array<uint8_t, kRecordSize>;

// Byte offset of record n (n >= 1), computed in 32 bits.
inline int32_t record_offset(int32_t n) {
  return (n - 1) * kRecordSize;
}

// The number of whole records in a file of `length` bytes; a partial record at
// the end does not count.
inline int64_t whole_records(int64_t length) {
  return length / kRecordSize;
}

// Message header block offsets.
constexpr int kMsgNumberAt = 1;
constexpr int kFromNameAt = 5;
constexpr int kToNameAt = 36;
constexpr int kMsgTimeAt = 58;
constexpr int kMsgDateAt = 67;
constexpr int kSubjectAt = 75;
constexpr int kActiveMarkAt = 115;
constexpr int kBlockCountAt = 116;
constexpr uint8_t kActiveMark = 0xE1;

// True exactly when byte 69 and byte 72 are '-' and byte 60 is ':'. Nothing
// else is tested: a text block with those three characters there counts too.
inline bool is_msg_header(const Record& rec) {
  return rec[69] == '-' && rec[72] == '-' && rec[60] == ':';
}

// Only the mark 0xE1 makes a message active; any other byte means killed.
inline bool is_active(const Record& rec) {
  return rec[kActiveMarkAt] == kActiveMark;
}

// The block count of a record that can carry the message chain on: a header
// block (is_msg_header) at record `record` whose block_count holds digits, is
// at least 1 and does not run past `last_record`. Any other record, a header
// block with a count of 0, without digits or too long for the file included,
// gives no value: the chain is broken there. Both the scan and the repair walk
// judge records by this one rule.
std::optional<int16_t> chain_block_count(const Record& rec, int32_t record, int32_t last_record);

}  // namespace pelkaro
