/*
 * Loads a users file whole, has the name lookup of all its slots worked out in one go, then walks
 * the slots and turns each problem into a finding. A file that cannot be sized, held or read ends
 * the check without findings, and one too large for the slot map ends it with a single one. Slots
 * are visited in ascending order and a partial tail is reported last, under the slot after them,
 * which keeps the findings sorted.
 */
#include "users/users_file_check.h"

#include <algorithm>
#include <string>

#include "base/day_number.h"
#include "base/reporter.h"
#include "users/lookup_reach.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

using CheckStatus = UsersFileCheck::Status;

// The name as the user pass shows it: the 31 bytes up to a NUL, trailing
// blanks dropped so that a finding reads as a sentence.
std::string shown_name(const uint8_t* rec) {
  // "SYSOP" followed by 26 blanks first measures 31 and is then cut back to 5. The second loop
  // stops at one byte, so a name of blanks alone would still show one.
  size_t length = 0;
  while (length < size_t{kUserNameLength} && rec[kUserNameAt + length] != 0) ++length;
  while (length > 1 && rec[kUserNameAt + length - 1] == ' ') --length;
  return std::string(reinterpret_cast<const char*>(rec + kUserNameAt), length);
}

std::string unreachable_text(const std::string& name, const Reach& reach) {
  const std::string head = name + " cannot be found: a lookup of the name ";
  switch (reach.kind) {
    case Reach::Kind::kFreeSlotFirst:
      return head + format_report("stops at the free slot %d first", reach.at);
    case Reach::Kind::kSameNameFirst:
      return head + format_report("finds the same name in slot %d first", reach.at);
    // kReached does not get here, because check_user() tests for it before it calls.
    default:
      return head + "gives up before it comes to this slot";
  }
}

// The findings of one user's record in slot `s`.
void check_user(const uint8_t* rec, int32_t s, const Reach& reach, int16_t first_of_name,
                std::optional<int16_t> highest_msg_number, UsersFileCheck& result) {
  // The tests below do not exclude one another, so one record can give up to four findings.
  auto add = [&](std::string text) { result.findings.push_back({s, std::move(text)}); };
  if (reach.kind != Reach::Kind::kReached) add(unreachable_text(shown_name(rec), reach));
  // With a name in slots 3 and 9, and 3 the first of them, only slot 9 gets this finding.
  if (first_of_name != s) {
    add(format_report("%s stands in slot %d too", shown_name(rec).c_str(), first_of_name));
  }
  const int16_t last_read = last_msg_read(rec);
  // A pointer equal to the highest number passes.
  if (highest_msg_number && last_read > *highest_msg_number) {
    add(format_report("%s has read up to msg %d, above highest_msg_number %d",
                      shown_name(rec).c_str(), last_read, *highest_msg_number));
  }
  if (!date_field_day_number(rec + kLastOnDateAt)) {
    add(shown_name(rec) + "'s last-on date \"" +
        std::string(reinterpret_cast<const char*>(rec + kLastOnDateAt), kLastOnDateLength) +
        "\" does not read as a date");
  }
}

// The whole file in one block; an empty buffer with the status set when it
// cannot be had or read.
Buffer read_whole(File& file, Allocator& alloc, int64_t length, UsersFileCheck& result) {
  // Filled whole by the read below: no need for zeroed pages.
  Buffer bytes = alloc.allocate_to_fill(static_cast<size_t>(length));
  // A null buffer means lack of memory only when bytes were wanted; an empty file goes on and
  // counts as checked.
  if (length > 0 && !bytes) {
    result.status = CheckStatus::kNoMemory;
    return Buffer();
  }
  file.seek(0);
  // A short read is made a failure of the file, so the one ok() test below covers the seek and the
  // read alike.
  if (length > 0 && file.read(bytes.data(), size_t(length)) != size_t(length)) {
    file.fail("the file cannot be read whole");
  }
  if (!file.ok()) {
    result.status = CheckStatus::kUnreadable;
    result.error = file.error();
    return Buffer();
  }
  return bytes;
}

}  // namespace

UsersFileCheck check_users_file(File& file, Allocator& alloc,
                                std::optional<int16_t> highest_msg_number) {
  UsersFileCheck result;
  const int64_t length = file.size();
  if (length < 0 || !file.ok()) {
    result.error = file.error();
    return result;
  }
  result.status = CheckStatus::kChecked;
  // The division drops a partial record: 300 bytes are 2 records, and the 44 bytes left over are
  // reported at the end.
  const int64_t records = length / kUserRecordSize;
  if (records >= kSlotMapSize) {
    result.too_large = true;
    result.findings.push_back(
        {kSlotMapSize, format_report("the file holds %lld records, 32767 or more; a user pass "
                                     "refuses it",
                                     static_cast<long long>(records))});
    return result;
  }
  // The narrowing must stay behind the size test, which lets through 32766 records at most.
  const auto slot_count = static_cast<int16_t>(records);
  result.slot_count = slot_count;
  const Buffer bytes = read_whole(file, alloc, length, result);
  if (result.status != CheckStatus::kChecked) return result;

  std::vector<int16_t> first_of_name;
  // For an empty file both vectors stay empty, which is fine as the loop below does not run.
  const std::vector<Reach> reach = slot_count > 0
                                       ? reach_of_users(bytes.data(), slot_count, &first_of_name)
                                       : std::vector<Reach>();
  for (int32_t s = 1; s <= slot_count; ++s) {
    const uint8_t* rec = bytes.data() + size_t(s - 1) * kUserRecordSize;
    if (slot_state(rec) != SlotState::kUser) continue;
    ++result.users;
    check_user(rec, s, reach[s], first_of_name[s], highest_msg_number, result);
  }
  if (length % kUserRecordSize != 0) {
    result.findings.push_back(
        {slot_count + 1, format_report("a partial record of %d bytes at the end of the file",
                                       static_cast<int>(length % kUserRecordSize))});
  }
  return result;
}

}  // namespace pelkaro
