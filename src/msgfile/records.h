// The message file's layout: 128-byte records numbered from 1. Every offset
// and field of a record the program reads or writes is named here.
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

// A number kept as decimal text in a fixed field of a record: `length` bytes
// from `offset`, of which a read takes at most `width` digits. A write fills
// the whole `length`.
struct DecimalField {
  int offset;  // first byte in the record
  int length;  // bytes the field owns
  int width;   // most digits a read takes
};

// HEADER record fields.
constexpr DecimalField kHighestMsgNumberField{0, 8, 7};
constexpr DecimalField kUserCountField{56, 5, 5};
constexpr DecimalField kFirstMsgRecordField{67, 7, 7};
constexpr DecimalField kNextFreeRecordField{74, 7, 7};
constexpr DecimalField kLastRecordField{81, 7, 7};
constexpr DecimalField kMsgLimitField{88, 7, 7};
constexpr DecimalField kNodeCountField{126, 2, 2};
// The security level a user needs to join the conference: binary, 16 bits,
// low byte first (unlike every other HEADER field).
constexpr int kJoinSecurityLevelAt = 8;

// NODE record: blanks, then a node's status line from this offset.
constexpr int kNodeStatusAt = 31;

// Message header block offsets and the lengths of its text fields.
constexpr int kMsgNumberAt = 1;
constexpr int kFromNameAt = 5;
constexpr int kFromNameLength = 31;
constexpr int kToNameAt = 36;
constexpr int kToNameLength = 22;
constexpr int kMsgTimeAt = 58;  // "hh:mm:ss"
constexpr int kMsgTimeLength = 8;
constexpr int kMsgDateAt = 67;  // "mm-dd-yy"
constexpr int kMsgDateLength = 8;
constexpr int kSubjectAt = 75;
constexpr int kSubjectLength = 25;
constexpr int kActiveMarkAt = 115;
constexpr int kBlockCountAt = 116;
constexpr uint8_t kActiveMark = 0xE1;
// The three characters that mark a header block: the time's first ':' and
// the date's two '-'.
constexpr int kTimeColonAt = kMsgTimeAt + 2;
constexpr int kDateFirstDashAt = kMsgDateAt + 2;
constexpr int kDateSecondDashAt = kMsgDateAt + 5;

// Message header block fields.
constexpr DecimalField kMsgNumberField{kMsgNumberAt, 4, 4};
constexpr DecimalField kBlockCountField{kBlockCountAt, 4, 4};

// True exactly when the date's two dashes and the time's colon stand in their
// places. Nothing else is tested: a text block with those three characters
// there counts too.
inline bool is_msg_header(const Record& rec) {
  return rec[kDateFirstDashAt] == '-' && rec[kDateSecondDashAt] == '-' && rec[kTimeColonAt] == ':';
}

// Only the mark 0xE1 makes a message active; any other byte means killed.
inline bool is_active(const Record& rec) {
  return rec[kActiveMarkAt] == kActiveMark;
}

// The block count of a record that can carry the message chain on: a header
// block (is_msg_header) at record `record` whose block_count holds digits, is
// at least 1 and does not run past `last_record`. Any other record, a header
// block with a count of 0, without digits or too long for the file included,
// gives no value: the chain is broken there. The chain walk (chain_walk.h)
// judges records by this one rule.
std::optional<int16_t> chain_block_count(const Record& rec, int32_t record, int32_t last_record);

}  // namespace pelkaro
