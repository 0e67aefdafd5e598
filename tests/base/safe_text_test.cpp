#include "base/safe_text.h"

#include <gtest/gtest.h>

namespace pelkaro {
namespace {

TEST(SafeText, PrintableAsciiStaysAndEveryOtherByteIsAQuestionMark) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string shown = safe_text(all);
  ASSERT_EQ(shown.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(shown[c], c >= ' ' && c <= '~' ? static_cast<char>(c) : '?');
  }
}

TEST(SafeText, AppendingLeavesWhatStandsBeforeAsItIs) {
  std::string line = "\r\x1b[K\r  ";
  append_safe(line, "ANNA\x1b[31m");
  append_safe(line, std::string("\0X", 2));
  EXPECT_EQ(line, "\r\x1b[K\r  ANNA?[31m?X");
}

}  // namespace
}  // namespace pelkaro
