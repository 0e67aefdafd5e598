/*
 * Sorts user records into empty, placeholder and user, and reads or sets two numeric fields
 * straight in the raw bytes, so `rec` must point at a whole record.
 */
#include "users/user_record.h"

#include <cstring>

#include "base/sixteen_bit.h"

namespace pelkaro {

SlotState slot_state(const uint8_t* rec) {
  if (rec[0] == ' ' || rec[0] == '\0') return SlotState::kEmpty;
  // Only seven bytes are compared, so "NEWUSER2" is a placeholder too.
  if (std::memcmp(rec, "NEWUSER", 7) == 0) return SlotState::kPlaceholder;
  return SlotState::kUser;
}

int16_t security_level(const uint8_t* rec) {
  return read_le16(rec + kUserSecurityLevelAt);
}
int16_t last_msg_read(const uint8_t* rec) {
  return read_le16(rec + kLastMsgReadAt);
}
void set_last_msg_read(uint8_t* rec, int16_t value) {
  write_le16(rec + kLastMsgReadAt, value);
}

void fill_blank_user_record(uint8_t* rec) {
  std::memset(rec, ' ', kUserRecordSize);
  write_le16(rec + kUserSecurityLevelAt, kBlankSecurityLevel);
}

UserRecord blank_user_record() {
  UserRecord rec;
  fill_blank_user_record(rec.data());
  return rec;
}

}  // namespace pelkaro
