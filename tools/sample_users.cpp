#include "sample_users.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "base/sixteen_bit.h"
#include "platform/allocator.h"
#include "users/free_slot_finder.h"
#include "users/lookup_reach.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr const char* kFirstNames[] = {"ANNA",  "BERT",  "CARLA", "DIRK",  "EVA",   "FRANK",
                                       "GRETA", "HUGO",  "INES",  "JONAS", "KARIN", "LUKAS",
                                       "MARTA", "NIELS", "OLGA",  "PAUL",  "RUTH",  "SVEN",
                                       "TINA",  "UWE",   "VERA",  "WALT",  "XENIA", "YVES"};
constexpr const char* kLastNames[] = {"ADLER",   "BRANDT", "CLAUSEN", "DORN",    "EBERT",
                                      "FISCHER", "GRAF",   "HOLM",    "IVERSEN", "JUNG",
                                      "KELLER",  "LANGE",  "MOSER",   "NORD",    "OTT",
                                      "PETERS",  "QUAST",  "RIEDEL",  "SOMMER",  "THIEL"};

// A small, fixed pseudo-random sequence (xorshift), so a seed always gives the same file.
struct Random {
  explicit Random(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  uint32_t state;
};

// The mm-dd-yy text of a day number (1 is 01-01-80; no leap days).
void put_date(uint8_t* at, int day) {
  if (day < 1) day = 1;
  int years = (day - 1) / 365;
  int in_year = (day - 1) % 365;
  int month = 11;
  while (kDaysBefore[month] > in_year) --month;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", month + 1, in_year - kDaysBefore[month] + 1,
                (80 + years) % 100);
  std::memcpy(at, text, 8);
}

void put_name(uint8_t* rec, const std::string& name) {
  std::memcpy(rec + kUserNameAt, name.data(), std::min<size_t>(name.size(), kUserNameLength));
}

}  // namespace

std::vector<uint8_t> make_sample_users_file(uint32_t seed, int slot_count, int users,
                                            int16_t highest_msg_number, int16_t today,
                                            SampleNames style) {
  if (slot_count < 1) slot_count = 1;
  if (slot_count >= kSlotMapSize) slot_count = kSlotMapSize - 1;
  const int16_t slots = static_cast<int16_t>(slot_count);
  Random random(seed);
  std::vector<uint8_t> file(size_t(slot_count) * kUserRecordSize);
  for (int s = 0; s < slot_count; ++s) fill_blank_user_record(&file[size_t(s) * kUserRecordSize]);
  std::vector<uint8_t> slot_map(kSlotMapSize, kSlotFree);
  HeapAllocator heap;
  FreeSlotFinder placing(heap, slot_map.data(), slots);
  std::set<std::string> names;

  for (int u = 0; u < users; ++u) {
    UserRecord rec = blank_user_record();
    std::string name =
        std::string(kFirstNames[random.below(24)]) + " " + kLastNames[random.below(20)];
    if (style == SampleNames::kClustered) {
      // 21 bytes: bytes 0, 1, 10 and 20 the same for every user, the others
      // counting the users in letters.
      name = "CL........M.........Z";
      int n = u;
      for (int at : {2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}) {
        name[at] = static_cast<char>('A' + n % 26);
        n /= 26;
      }
    }
    if (style == SampleNames::kHostile) {
      int first = random.below(2) ? 0x80 + random.below(128) : 'A' + random.below(26);
      int second = random.below(4) ? 0xF0 + random.below(16) : 0x80 + random.below(128);
      name[0] = static_cast<char>(first);
      name[1] = static_cast<char>(second);
    }
    // The host finds a user by name, so every name is made unique.
    if (!names.insert(name).second) {
      name += " " + std::to_string(u);
      names.insert(name);
    }
    put_name(rec.data(), name);
    // Bytes the program never interprets: a password and a phone number.
    std::memcpy(rec.data() + 31, "PASSWORD", 8);
    std::memcpy(rec.data() + 60, "555-0100", 8);

    int kind = random.below(120);
    int16_t level = static_cast<int16_t>(1 + random.below(9));
    if (kind < 10)
      level = kind < 3 ? kBlankSecurityLevel : static_cast<int16_t>(-random.below(3));
    else if (kind < 22)
      level = static_cast<int16_t>(10 + 10 * random.below(10));
    write_le16(rec.data() + kUserSecurityLevelAt, level);

    bool idle = random.below(3) == 0;
    int age = idle ? 100 + random.below(301) : random.below(61);
    put_date(rec.data() + kLastOnDateAt, today - age);

    int last_read = 0;
    int pick = random.below(10);
    if (pick >= 2) last_read = highest_msg_number - random.below(40);
    if (pick == 9) last_read = highest_msg_number + random.below(6);
    if (last_read < 0) last_read = 0;
    write_le16(rec.data() + kLastMsgReadAt, static_cast<int16_t>(last_read));

    std::optional<int16_t> slot = placing.find(hash_key(rec.data()));
    if (!slot) continue;
    slot_map[*slot] = kSlotUsed;
    std::memcpy(&file[size_t(*slot - 1) * kUserRecordSize], rec.data(), kUserRecordSize);
  }

  // The cleanup pass places the users again in the order of the file. A user
  // whose probe sequence reaches few slots (a negative step that falls
  // through the values below 1 for most of its probes) may find them taken
  // by users of earlier slots: such a user is left out, so that a rebuild
  // keeping every user places them all. Leaving out a user that takes no
  // slot changes no later placement, so one walk suffices.
  std::vector<uint8_t> again(kSlotMapSize, kSlotFree);
  FreeSlotFinder placing_again(heap, again.data(), slots);
  for (int s = 1; s <= slot_count; ++s) {
    uint8_t* rec = &file[size_t(s - 1) * kUserRecordSize];
    if (slot_state(rec) != SlotState::kUser) continue;
    std::optional<int16_t> slot = placing_again.find(hash_key(rec));
    if (slot) {
      again[*slot] = kSlotUsed;
      continue;
    }
    fill_blank_user_record(rec);
    slot_map[s] = kSlotFree;
  }

  // Placeholders in about one free slot in twenty.
  for (int s = 1; s <= slot_count; ++s) {
    if (slot_map[s] != kSlotFree || random.below(20) != 0) continue;
    uint8_t* rec = &file[size_t(s - 1) * kUserRecordSize];
    put_name(rec, "NEWUSER");
    write_le16(rec + kUserSecurityLevelAt, 0);
  }
  return file;
}

int tidy_sample_users_file(std::vector<uint8_t>& file, int16_t highest_msg_number) {
  const int slot_count = static_cast<int>(file.size() / kUserRecordSize);
  if (slot_count < 1 || slot_count >= kSlotMapSize) return 0;
  const int16_t slots = static_cast<int16_t>(slot_count);
  for (bool again = true; again;) {
    again = false;
    std::vector<Reach> reach = reach_of_users(file.data(), slots);
    for (int s = 1; s <= slot_count; ++s) {
      if (reach[s].kind == Reach::Kind::kNoUser || reach[s].kind == Reach::Kind::kReached) continue;
      fill_blank_user_record(&file[size_t(s - 1) * kUserRecordSize]);
      again = true;
    }
  }
  int users = 0;
  for (int s = 1; s <= slot_count; ++s) {
    uint8_t* rec = &file[size_t(s - 1) * kUserRecordSize];
    if (slot_state(rec) != SlotState::kUser) continue;
    ++users;
    if (last_msg_read(rec) > highest_msg_number) set_last_msg_read(rec, highest_msg_number);
  }
  return users;
}

}  // namespace pelkaro
