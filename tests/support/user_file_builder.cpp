/*
 * Makes user records and lays them out as files, either in the order added or each at the slot its
 * name hashes to. Placing a user and looking one up share one probe sequence, first_slot_where,
 * and differ only in the test that ends it: placing stops at an unused slot, looking up at a
 * matching name or an empty slot.
 */
#include "support/user_file_builder.h"

#include <cstring>
#include <functional>
#include <string>

namespace pelkaro {
namespace {

// Stores the low byte first; going through uint16_t keeps the bit pattern of negative values, so
// -2 becomes FE FF.
void put_word(uint8_t* at, int16_t value) {
  uint16_t bits = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(bits & 0xFF);
  at[1] = static_cast<uint8_t>(bits >> 8);
}

// The slot rules written out again, probe by probe, apart from the product's
// code: the key is the name up to its first NUL without trailing space-class
// bytes (never below one byte), bytes count as signed 8-bit values, and all
// slot arithmetic wraps at 16 bits.
int16_t wrap(int32_t v) {
  // Keeps the low 16 bits as a signed value: 40000 becomes -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

bool is_empty(const uint8_t* rec) {
  return rec[0] == ' ' || rec[0] == 0;
}

// Only the first 7 bytes are compared, so a longer name that begins with NEWUSER is no user
// either.
bool is_user(const uint8_t* rec) {
  return !is_empty(rec) && std::memcmp(rec, "NEWUSER", 7) != 0;
}

// Returns the first slot in probe order that `takes` accepts, counted from 1. `n` must be above
// zero, as it divides.
std::optional<int16_t> first_slot_where(const uint8_t* rec, int16_t n,
                                        const std::function<bool(int)>& takes) {
  std::string key(reinterpret_cast<const char*>(rec), 31);
  key = key.substr(0, key.find('\0'));
  while (key.size() > 1 && std::strchr(" \t\n\v\f\r", key.back()) != nullptr) key.pop_back();
  auto c = [&key](size_t i) { return int32_t(i < key.size() ? int8_t(key[i]) : 0); };
  size_t last = key.size() - 1;
  // For the name "AB" and n = 10, h is 6500 + 650 + 66 = 7216, so the first slot is 7; the step is
  // 667 % 10 = 7.
  int32_t h = wrap(100 * c(0) + 10 * c(last / 2) + c(last));
  int32_t value = wrap(h % n + 1);
  int32_t step = wrap((10 * c(1) + 7) % n);
  for (int probe = 0; probe < n; ++probe) {
    // A negative hash or a step onto 0 gives a value outside the file; it uses up a probe without
    // being offered.
    if (value >= 1 && value <= n && takes(value)) return static_cast<int16_t>(value);
    value = wrap(value + step);
    // From slot 7 with step 7 and n = 10, 14 becomes 4. Since 10 itself becomes 0, slot n can only
    // be met as the first probe.
    if (value > n - 1) value = wrap(value - n);
  }
  // The n probes need not cover every slot, for instance when the step shares a factor with n, so
  // free slots may remain.
  return std::nullopt;
}

}  // namespace

UserRecord user_record(const std::string& name, int16_t level, const std::string& last_on,
                       int16_t last_read) {
  UserRecord rec;
  unsigned seed = 0;
  for (char c : name) seed = seed * 31 + static_cast<uint8_t>(c);
  // Fills the whole record with letters that depend on position and name, so the bytes no field
  // below overwrites still have known content. The fields must be written after this.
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
  // Only the first byte marks the slot as empty, which is_empty() accepts for a blank or NUL; the
  // old record's other bytes stay.
  rec[0] = first;
  return add_record(rec);
}

UserFileBuilder& UserFileBuilder::add_placeholder() {
  return add_record(user_record("NEWUSER", 0, "01-01-80"));
}

UserFileBuilder& UserFileBuilder::add_partial_record(size_t bytes) {
  // There is a single tail, written behind all whole records whenever this is called; a second
  // call replaces its length.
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
  std::vector<uint8_t> file(size_t(slot_count) * kUserRecordSize, ' ');
  for (int s = 0; s < slot_count; ++s) {
    file[size_t(s) * kUserRecordSize + 46] = 0x00;  // security level -32000
    file[size_t(s) * kUserRecordSize + 47] = 0x83;
  }
  // Index 0 stays unused because slots count from 1.
  std::vector<bool> used(size_t(slot_count) + 1, false);
  for (const UserRecord& rec : users) {
    if (!is_user(rec.data())) continue;
    std::optional<int16_t> slot =
        first_slot_where(rec.data(), slot_count, [&used](int s) { return !used[size_t(s)]; });
    // A user whose probes meet no unused slot is left out. Earlier users claim slots first, so the
    // order of `users` decides who is moved on by a collision.
    if (!slot) continue;
    used[size_t(*slot)] = true;
    std::memcpy(&file[size_t(*slot - 1) * kUserRecordSize], rec.data(), kUserRecordSize);
  }
  return file;
}

// A returned slot may be the empty one that ended the search, so it does not prove the user is
// present. The file must hold at least one whole record; a partial one at its end is not counted.
std::optional<int16_t> lookup_slot(const std::vector<uint8_t>& file, const UserRecord& user) {
  // The lookup stops on the first slot that holds this name or is empty.
  int16_t slot_count = static_cast<int16_t>(file.size() / kUserRecordSize);
  return first_slot_where(user.data(), slot_count, [&file, &user](int s) {
    const uint8_t* rec = &file[size_t(s - 1) * kUserRecordSize];
    return is_empty(rec) || std::memcmp(rec, user.data(), 31) == 0;
  });
}

}  // namespace pelkaro
