// The users file: 128-byte user records addressed by slot number (slot n at
// byte offset (n - 1) * 128), no header. Only the fields named here are read;
// every other byte of a record is carried into a rebuilt file unchanged.
#pragma once

#include <array>
#include <cstdint>

namespace pelkaro {

constexpr int kUserRecordSize = 128;
using UserRecord = std::array<uint8_t, kUserRecordSize>;

// Field offsets and widths within a user record.
constexpr int kUserNameAt = 0;
constexpr int kUserNameLength = 31;
constexpr int kUserSecurityLevelAt = 46;  // 16-bit signed, little-endian
constexpr int kLastMsgReadAt = 50;        // 16-bit signed, little-endian
constexpr int kLastOnDateAt = 105;        // "mm-dd-yy"
constexpr int kLastOnDateLength = 8;

// The security level of a blank record.
constexpr int16_t kBlankSecurityLevel = -32000;

// The slot map: one byte per slot number, index 0 unused, so slots 1 to 32766
// can be tracked. A users file of kSlotMapSize or more records cannot be rebuilt.
constexpr int kSlotMapSize = 32767;
constexpr uint8_t kSlotFree = 'F';
constexpr uint8_t kSlotUsed = 'U';

// The user buffer: one batch of records, also the source of the blank fill.
constexpr int kUserBufferRecords = 256;

enum class SlotState {
  kEmpty,        // byte 0 is a blank or a NUL
  kPlaceholder,  // the first seven bytes are "NEWUSER"
  kUser,
};

SlotState slot_state(const uint8_t* rec);

int16_t security_level(const uint8_t* rec);
int16_t last_msg_read(const uint8_t* rec);
void set_last_msg_read(uint8_t* rec, int16_t value);

// Writes the blank user record (128 blanks, security level -32000) at `rec`.
void fill_blank_user_record(uint8_t* rec);
UserRecord blank_user_record();

}  // namespace pelkaro
