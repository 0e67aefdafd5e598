#include "base/safe_text.h"

#include <gtest/gtest.h>

namespace pelkaro {
namespace {

TEST(SafeText, ControlBytesAreQuestionMarksAndEveryOtherByteStays) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string shown = safe_text(all);
  ASSERT_EQ(shown.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const bool control = c < 32 || c == 127;
    EXPECT_EQ(static_cast<uint8_t>(shown[c]), control ? '?' : c);
  }
}

TEST(SafeText, ControlsOfTheSecondSetWrittenInUtf8AreQuestionMarks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A\xC2\x9B"
       "31mB",
       "A??31mB"},                           // the escape-sequence start, U+009B
      {"\xC2\x80\xC2\x9F", "????"},          // both ends of the range
      {"M\xC3\xBCller", "M\xC3\xBCller"},    // a letter in UTF-8 stays
      {"\xC2\xA0x", "\xC2\xA0x"},            // a no-break space stays
      {"M\x81ller \x9B", "M\x81ller \x9B"},  // the DOS code page's letters stay
      {"END\xC2", "END\xC2"},                // a lead byte at the very end
  };
  for (const Case& c : cases) EXPECT_EQ(safe_text(c.in), c.out) << c.in;
}

TEST(SafeText, AppendingLeavesWhatStandsBeforeAsItIs) {
  std::string line = "\r\x1b[K\r  ";
  append_safe(line, "ANNA\x1b[31m");
  append_safe(line, std::string("\0X", 2));
  EXPECT_EQ(line, "\r\x1b[K\r  ANNA?[31m?X");
}

// Where the bytes stand, within the length given: a lead byte at its end
// is no pair with the byte after it.
TEST(SafeText, ShownSafeWhereTheyStandWithinTheirLength) {
  std::string buffer = "[\x1b\xC2\x85\x7f\xC2";
  buffer += "\x85]";
  show_safe(&buffer[1], buffer.size() - 3);
  EXPECT_EQ(buffer, "[????\xC2\x85]");
}

}  // namespace
}  // namespace pelkaro
