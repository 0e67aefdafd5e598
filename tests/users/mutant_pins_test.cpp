// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/user_file_builder.h"
#include "testing/opened.h"
#include "users/users_file_check.h"

namespace pelkaro {
namespace {

// A last-read pointer may stand at highest_msg_number, not one above it.
TEST(UsersFileCheckPins, ALastReadPointerOnBothSidesOfTheHighestNumber) {
  struct Case {
    int16_t last_read;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {10, {}},
      {11, {"ANNA has read up to msg 11, above highest_msg_number 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_read);
    TestHost host;
    host.mem.add_file("/bbs/TENNISU.DEF",
                      UserFileBuilder().add_user("ANNA", 10, "01-02-92", c.last_read).bytes());
    auto file = opened(host.platform.fs, "/bbs/TENNISU.DEF", OpenMode::kRead);
    const UsersFileCheck check = check_users_file(*file, host.alloc, int16_t{10});
    ASSERT_TRUE(check.status.ok()) << check.status.text();
    std::vector<std::string> texts;
    for (const CheckFinding& f : check.findings) texts.push_back(f.text);
    EXPECT_EQ(texts, c.findings);
  }
}

}  // namespace
}  // namespace pelkaro
