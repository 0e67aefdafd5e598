// The user pass assembles the new users file in memory when it can have the
// memory, and otherwise writes each user to the temporary file at its slot:
// both ways must leave the same users file, HEADER record and console text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

struct Result {
  int code = 0;
  std::vector<uint8_t> users, msgs;
  std::string console;
  size_t peak = 0;
};

Result run_pass(const std::vector<uint8_t>& users, size_t memory_limit) {
  TestHost host;
  host.alloc.set_limit(memory_limit);
  host.mem.add_directory("/bbs");
  MsgFileBuilder msgs;
  msgs.add_message(1, "01-01-92");
  host.mem.add_file("/bbs/TENNISM.DEF", msgs.bytes());
  host.mem.add_file("/bbs/TENNISU.DEF", users);
  Result r;
  r.code = host.run({"-m", "/bbs/tennism.def", "-u", "/bbs/tennisu.def", "-ku", "90"});
  r.users = host.mem.contents("/bbs/TENNISU.DEF");
  r.msgs = host.mem.contents("/bbs/TENNISM.DEF");
  r.console = host.console.output();
  r.peak = host.alloc.peak();
  return r;
}

TEST(UserPassImage, WithoutMemoryForTheWholeFileWritesTheSameFile) {
  UserFileBuilder users;
  for (int i = 0; i < 900; ++i) {
    std::string name = "U" + std::to_string(i * 7919 % 1000);
    if (i % 3 == 0) name.insert(1, 1, static_cast<char>(0xA0 + i % 90));  // negative step
    users.add_user(name, 5, i % 4 == 0 ? "01-01-90" : "01-01-92");
    if (i % 2 == 0) users.add_empty_slot();
  }
  const size_t image_bytes = 1350 * size_t{kUserRecordSize};

  Result in_memory = run_pass(users.bytes(), size_t(1) << 40);
  ASSERT_EQ(in_memory.code, 0);
  ASSERT_GE(in_memory.peak, image_bytes);
  // Every table still fits, the file's image does not.
  Result slot_by_slot = run_pass(users.bytes(), in_memory.peak - 1);
  ASSERT_EQ(slot_by_slot.code, 0);
  EXPECT_LT(slot_by_slot.peak, in_memory.peak - image_bytes / 2);

  EXPECT_EQ(slot_by_slot.users, in_memory.users);
  EXPECT_EQ(slot_by_slot.msgs, in_memory.msgs);
  EXPECT_EQ(slot_by_slot.console, in_memory.console);
  EXPECT_NE(in_memory.users, users.bytes());
}

}  // namespace
}  // namespace pelkaro
