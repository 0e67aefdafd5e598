// The Status every layer returns: its kinds, the file it names and the
// host's reason, and a name added by a caller that knows it.
#include "platform/status.h"

#include <gtest/gtest.h>

namespace pelkaro {
namespace {

TEST(StatusTest, OkIsOkAndSaysSo) {
  const Status s;
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(s.is(Status::Kind::kOk));
  EXPECT_EQ(s.text(), "ok");
  EXPECT_TRUE(s.about("/bbs/M.DEF").ok()) << "naming a file must not make a failure";
}

TEST(StatusTest, FailureKeepsKindFileAndReason) {
  const Status s = Status::in_use("/bbs/M.DEF", "held for 10 seconds");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.kind(), Status::Kind::kInUse);
  EXPECT_EQ(s.file(), "/bbs/M.DEF");
  EXPECT_EQ(s.reason(), "held for 10 seconds");
  EXPECT_EQ(s.text(), "in use /bbs/M.DEF: held for 10 seconds");
}

TEST(StatusTest, AboutNamesTheFileAndKeepsTheRest) {
  const Status s = Status::io_error("", "No space left on device").about("/bbs/M.$$M");
  EXPECT_EQ(s, Status(Status::Kind::kIoError, "/bbs/M.$$M", "No space left on device"));
  EXPECT_NE(s, Status::damaged("/bbs/M.$$M", "No space left on device"));
}

}  // namespace
}  // namespace pelkaro
