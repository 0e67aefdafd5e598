#include "users/user_record.h"

#include <cstring>

#include "run/sixteen_bit.h"

namespace pelkaro {
namespace {

int16_t read_word(const uint8_t* at) {
  return wrap16(at[0] | (at[1] << 8));
}

void write_word(uint8_t* at, int16_t value) {
  uint16_t bits = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(bits & 0xFF);
  at[1] = static_cast<uint8_t>(bits >> 8);
}

}  // namespace

SlotState slot_state(const uint8_t* rec) {
  if (rec[0] == ' ' || rec[0] == '\0') return SlotState::kEmpty;
  if (std::memcmp(rec, "NEWUSER", 7) == 0) return SlotState::kPlaceholder;
  return SlotState::kUser;
}

int16_t security_level(const uint8_t* rec) {
  return read_word(rec + kSecurityLevelAt);
}
int16_t last_msg_read(const uint8_t* rec) {
  return read_word(rec + kLastMsgReadAt);
}
void set_last_msg_read(uint8_t* rec, int16_t value) {
  write_word(rec + kLastMsgReadAt, value);
}

void fill_blank_user_record(uint8_t* rec) {
  std::memset(rec, ' ', kUserRecordSize);
  write_word(rec + kSecurityLevelAt, kBlankSecurityLevel);
}

UserRecord blank_user_record() {
  UserRecord rec;
  fill_blank_user_record(rec.data());
  return rec;
}

}  // namespace pelkaro
