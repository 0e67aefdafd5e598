#include "support/user_file_builder.h"

#include <cstring>

#include "users/slot_hash.h"

namespace pelkaro {
namespace {

void put_word(uint8_t* at, int16_t value) {
  uint16_t bits = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(bits & 0xFF);
  at[1] = static_cast<uint8_t>(bits >> 8);
}

}  // namespace

UserRecord user_record(const std::string& name, int16_t level, const std::string& last_on,
                       int16_t last_read) {
  UserRecord rec;
  unsigned seed = 0;
  for (char c : name) seed = seed * 31 + static_cast<uint8_t>(c);
  for (int i = 0; i < kUserRecordSize; ++i) rec[i] = static_cast<uint8_t>('a' + (i + seed) % 26);
  std::memset(rec.data(), ' ', kUserNameLength);
  std::memcpy(rec.data(), name.data(), std::min<size_t>(name.size(), kUserNameLength));
  put_word(rec.data() + kUserSecurityLevelAt, level);
  put_word(rec.data() + kLastMsgReadAt, last_read);
  std::memset(rec.data() + kLastOnDateAt, ' ', kLastOnDateLength);
  std::memcpy(rec.data() + kLastOnDateAt, last_on.data(),
              std::min<size_t>(last_on.size(), kLastOnDateLength));
  return rec;
}

UserFileBuilder& UserFileBuilder::add_user(const std::string& name, int16_t level,
                                           const std::string& last_on, int16_t last_read) {
  return add_record(user_record(name, level, last_on, last_read));
}

UserFileBuilder& UserFileBuilder::add_record(const UserRecord& rec) {
  records_.push_back(rec);
  return *this;
}

UserFileBuilder& UserFileBuilder::add_empty_slot(uint8_t first) {
  UserRecord rec = user_record("DELETED USER", 10, "01-01-92");
  rec[0] = first;
  return add_record(rec);
}

UserFileBuilder& UserFileBuilder::add_placeholder() {
  return add_record(user_record("NEWUSER", 0, "01-01-80"));
}

UserFileBuilder& UserFileBuilder::add_partial_record(size_t bytes) {
  partial_ = bytes;
  return *this;
}

std::vector<uint8_t> UserFileBuilder::bytes() const {
  std::vector<uint8_t> out;
  for (const UserRecord& rec : records_) out.insert(out.end(), rec.begin(), rec.end());
  out.insert(out.end(), partial_, 'z');
  return out;
}

std::vector<uint8_t> placed_users_file(const std::vector<UserRecord>& users, int16_t slot_count) {
  std::vector<uint8_t> file;
  UserRecord blank = blank_user_record();
  for (int s = 0; s < slot_count; ++s) file.insert(file.end(), blank.begin(), blank.end());
  std::vector<uint8_t> map(kSlotMapSize, kSlotFree);
  for (const UserRecord& rec : users) {
    if (slot_state(rec.data()) != SlotState::kUser) continue;
    std::optional<int16_t> slot = find_free_slot(hash_key(rec.data()), map.data(), slot_count);
    if (!slot) continue;
    map[*slot] = kSlotUsed;
    std::memcpy(&file[size_t(*slot - 1) * kUserRecordSize], rec.data(), kUserRecordSize);
  }
  return file;
}

std::optional<int16_t> lookup_slot(const std::vector<uint8_t>& file, const UserRecord& user) {
  // The probe sequence stops on the first slot marked free: here the slots
  // holding this name and the empty ones.
  int16_t slot_count = static_cast<int16_t>(file.size() / kUserRecordSize);
  std::vector<uint8_t> map(kSlotMapSize, kSlotUsed);
  for (int s = 1; s <= slot_count; ++s) {
    const uint8_t* rec = &file[size_t(s - 1) * kUserRecordSize];
    if (slot_state(rec) == SlotState::kEmpty || std::memcmp(rec, user.data(), kUserNameLength) == 0)
      map[s] = kSlotFree;
  }
  return find_free_slot(hash_key(user.data()), map.data(), slot_count);
}

}  // namespace pelkaro
