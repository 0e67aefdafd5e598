// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include "program/command_line.h"
#include "support/test_host.h"

namespace pelkaro {
namespace {

// The names of -m, -u and -w are kept upper-cased, every letter from a to z,
// and the words are known in any case.
TEST(ParseCommandLinePins, NamesAndWordsAreUpperCasedToTheLastLetter) {
  TestHost host;
  const CommandLine line = parse_command_line({"-m", "/bbs/abcdefghijklmnopqrstuvwxyz.def", "-u",
                                               "/bbs/fizzu.def", "-w", "/lazy", "-Km", "60"},
                                              host.platform.fs, host.report);
  ASSERT_FALSE(line.failure.failed());
  EXPECT_EQ(line.options.msg_file_name, "/BBS/ABCDEFGHIJKLMNOPQRSTUVWXYZ.DEF");
  EXPECT_EQ(line.options.user_file_name, "/BBS/FIZZU.DEF");
  EXPECT_EQ(line.options.work_dir, "/LAZY");
  EXPECT_EQ(line.options.max_msg_age, 60);
}

}  // namespace
}  // namespace pelkaro
