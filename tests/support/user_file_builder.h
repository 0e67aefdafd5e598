// Builds users files slot by slot for tests, and the file a rebuild of given
// users must give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "users/user_record.h"

namespace pelkaro {

// A user record: `name` blank-padded to 31 bytes (bytes as given, NULs and
// tabs included), the level, the mm-dd-yy date and the last-read pointer; the
// bytes no field owns hold a pattern that tells records apart, so a test sees
// whether they were carried over unchanged.
UserRecord user_record(const std::string& name, int16_t level, const std::string& last_on,
                       int16_t last_read = 0);

class UserFileBuilder {
 public:
  UserFileBuilder& add_user(const std::string& name, int16_t level, const std::string& last_on,
                            int16_t last_read = 0);
  UserFileBuilder& add_record(const UserRecord& rec);
  // A slot whose first byte is `first` (blank or NUL); the rest is a leftover user's bytes.
  UserFileBuilder& add_empty_slot(uint8_t first = ' ');
  UserFileBuilder& add_placeholder();
  // Bytes after the last whole record.
  UserFileBuilder& add_partial_record(size_t bytes);

  const std::vector<UserRecord>& records() const { return records_; }
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<UserRecord> records_;
  size_t partial_ = 0;
};

// `slot_count` blank records with `users` written in order, each into the
// first free slot of its probe sequence (a user that finds none is left out;
// empty slots and placeholders among `users` are passed over).
std::vector<uint8_t> placed_users_file(const std::vector<UserRecord>& users, int16_t slot_count);

// The slot where the host's lookup of `name` (a record's first 31 bytes)
// ends in `file`: the first slot on the name's probe sequence that holds a
// record with that name, or is empty. No value when the probes run out.
std::optional<int16_t> lookup_slot(const std::vector<uint8_t>& file, const UserRecord& user);

}  // namespace pelkaro
