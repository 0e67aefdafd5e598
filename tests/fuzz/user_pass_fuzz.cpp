// The user pass on arbitrary users files, beside a sample message file: the
// first two bytes choose the options, the rest is the users file.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conference_checks.h"
#include "fuzz_host.h"
#include "sample_conference.h"
#include "testing/limited_allocator.h"
#include "users/free_slot_finder.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

constexpr const char* kMsgPath = "/bbs/TENNISM.DEF";
constexpr const char* kUsersPath = "/bbs/TENNISU.DEF";
const char* const kIdle[8] = {"2", "1", "7", "30", "90", "365", "32000", "32767"};
const char* const kExempt[8] = {nullptr, "0", "1", "5", "10", "255", "32000", "-32000"};

const std::vector<uint8_t>& message_file() {
  static const std::vector<uint8_t> file = [] {
    SampleMessageFile shape;
    shape.seed = 21;
    shape.messages = 25;
    shape.now_seconds = FixedClock(1992, 1, 5).now();
    return make_sample_message_file(shape);
  }();
  return file;
}

// Places every user of the users file, in file order, by the plain walk and
// by the jump tables, and compares after each user; a user that finds no
// slot is passed over, so that the file keeps filling. Bit 6 of the options
// byte gives the tables room for two steps only, so that the other steps
// take the plain walk beside them; bit 7 gives every step its table at its
// first lookup.
void check_placement_both_ways(const std::vector<uint8_t>& users, bool tight, bool eager) {
  const size_t records = users.size() / kUserRecordSize;
  if (records < 1 || records >= size_t{kSlotMapSize}) return;
  const auto slot_count = static_cast<int16_t>(records);
  std::vector<uint8_t> map(kSlotMapSize, kSlotFree);
  LimitedAllocator memory(size_t(1) << 30);
  const size_t two_tables = 2 * (size_t(slot_count) + 1) * 4;
  FreeSlotFinder finder(memory, map.data(), slot_count, tight ? two_tables : kFreeSlotFinderBudget,
                        eager ? 0 : kFreeSlotShortWalk);
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* rec = users.data() + r * kUserRecordSize;
    if (slot_state(rec) != SlotState::kUser) continue;
    const UserKey key = hash_key(rec);
    const std::optional<int16_t> plain = find_free_slot(key, map.data(), slot_count);
    const std::optional<int16_t> fast = finder.find(key);
    FUZZ_CHECK(fast == plain, "record %zu of %d slots: tables give %d, plain walk %d", r + 1,
               slot_count, fast ? *fast : -1, plain ? *plain : -1);
    if (plain) map[*plain] = kSlotUsed;
  }
}

// The console before the user pass, which is where the message phase's
// summary stands: a user's name that the pass shows may read as one.
std::string before_user_pass(const std::string& console) {
  std::string name = kUsersPath;  // as the command line gives it: upper-cased
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return console.substr(0, console.find("Processing " + name + "."));
}

}  // namespace
}  // namespace pelkaro

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkaro;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const std::vector<uint8_t> users(data + 2, data + size);
  const std::vector<uint8_t>& msgs = message_file();

  std::vector<std::string> args = {"-m", kMsgPath, "-u", kUsersPath, "-ku", kIdle[flags & 7]};
  const bool renumber = flags & 8;
  if (renumber) args.insert(args.end(), {"-km", "60", "-r"});
  if (flags & 16) args.insert(args.end(), {"-w", "/work"});
  if (flags & 32) args.push_back("-q");
  if (const char* level = kExempt[data[1] & 7]) args.insert(args.end(), {"-xu", level});

  check_placement_both_ways(users, flags & 64, flags & 128);

  FuzzHost host;
  host.mem.add_file(kMsgPath, msgs);
  host.mem.add_file(kUsersPath, users);
  host.mem.add_directory("/work");
  const int code = host.run(args);
  const std::string& console = host.console.output();
  const auto msgs_after = host.mem.contents(kMsgPath);
  const auto users_after = host.mem.contents(kUsersPath);

  FUZZ_CHECK(code == 0 || code == 3, "exit code %d: %s", code, console.c_str());
  check_work_bounded(host, size + msgs.size());
  auto extra = unexpected_files(host, {kMsgPath, kUsersPath});
  FUZZ_CHECK(extra.empty(), "left behind: %s", extra.front().c_str());
  if (code == 3) {
    FUZZ_CHECK(users_after == users, "user pass failed, users file changed");
    FUZZ_CHECK(msgs_after == msgs, "user pass failed, message file changed");
    return 0;
  }
  check_rebuilt_users_file(users_after, users, console);
  const ChainFacts facts = check_message_file(msgs_after, "message file after the user pass");
  auto summary = last_user_summary(console);
  FUZZ_CHECK(facts.user_count == summary->active, "HEADER user_count %d, %d users kept",
             facts.user_count, summary->active);
  if (renumber) check_rewritten_message_file(msgs_after, before_user_pass(console), true);
  return 0;
}
