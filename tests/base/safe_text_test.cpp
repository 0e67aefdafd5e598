#include "base/safe_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

// The byte-by-byte rule, written out here as the reference.
std::string shown_by_rule(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 32 || c == 127) {
      text[i] = '?';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      text[i] = text[i + 1] = '?';
    }
  }
  return text;
}

// Plain text is passed over eight bytes at a time: every byte value at
// every place of a word, a pair across two words, and texts at random with
// few odd bytes, against the rule.
TEST(SafeText, EveryByteAtEveryPlaceAsTheRuleShowsIt) {
  for (int c = 0; c < 256; ++c) {
    for (size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = static_cast<char>(c);
      if (at + 1 < text.size()) text[at + 1] = static_cast<char>(0x85);
      std::string shown = text;
      show_safe(shown.data(), shown.size());
      ASSERT_EQ(shown, shown_by_rule(text)) << "byte " << c << " at " << at;
    }
  }
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> byte(0, 255), plain(32, 126), odd(0, 15), length(0, 70);
  for (int round = 0; round < 5000; ++round) {
    std::string text(length(rng), ' ');
    for (char& ch : text) ch = static_cast<char>(odd(rng) == 0 ? byte(rng) : plain(rng));
    std::string shown = text;
    show_safe(shown.data(), shown.size());
    ASSERT_EQ(shown, shown_by_rule(text)) << round;
  }
}

}  // namespace
}  // namespace pelkaro
