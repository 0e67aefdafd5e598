// The reader of a run's report line: the values it gives, and the texts it
// must refuse rather than misread.
#include "all/json.h"

#include <gtest/gtest.h>

namespace pelkaro::all {
namespace {

TEST(Json, ReadsNestedValuesAndTheLastOfTwoKeys) {
  Json v;
  ASSERT_TRUE(
      parse_json(R"( {"a":{"b":[1,-2.5e1,true,false,null,"x"]},"n":0,"n":7,"e":{},"l":[]} )", v));
  // member() gives null for a missing key or a value without members, and takes null itself, so
  // lookups chain with no check between them. The assert below guards the reads through b.
  const Json* b = member(member(&v, "a"), "b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->items.size(), 6u);
  EXPECT_EQ(b->items[0].number, 1);
  EXPECT_EQ(b->items[1].number, -25);
  EXPECT_TRUE(b->items[2].boolean);
  EXPECT_EQ(b->items[3].kind, Json::Kind::kBool);
  EXPECT_FALSE(b->items[3].boolean);
  EXPECT_EQ(b->items[4].kind, Json::Kind::kNull);
  EXPECT_EQ(b->items[5].text, "x");
  EXPECT_EQ(member(&v, "n")->number, 7);
  EXPECT_EQ(member(&v, "e")->kind, Json::Kind::kObject);
  EXPECT_EQ(member(&v, "l")->kind, Json::Kind::kArray);
  EXPECT_EQ(member(&v, "missing"), nullptr);
  EXPECT_EQ(member(member(&v, "n"), "x"), nullptr);  // a number has no members
  EXPECT_EQ(member(nullptr, "x"), nullptr);
}

TEST(Json, DecodesEscapesToUtf8) {
  // The surrogate row works out as 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8.
  // Encoding each half by itself would give six.
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20ac")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a pair of surrogates
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},         // UTF-8 as it stands
  };
  for (const Case& c : cases) {
    Json v;
    ASSERT_TRUE(parse_json(c.json, v)) << c.json;
    EXPECT_EQ(v.kind, Json::Kind::kString);
    EXPECT_EQ(v.text, c.text) << c.json;
  }
  Json nul;
  ASSERT_TRUE(parse_json(R"("\u0000x")", nul));
  // The length is passed because a string built from the bare literal would end at the NUL and be
  // empty.
  EXPECT_EQ(nul.text, std::string("\0x", 2));
}

TEST(Json, RefusesWhatIsNoJson) {
  // The surrogate texts hold a high half alone, a low half alone and a high half followed by a
  // letter. The last three begin with a whole value, so the parser must check that nothing but
  // blanks follows it.
  const char* bad[] = {
      "",          "   ",         "{",           "{\"a\":1,}",
      "[1,]",      "[1 2]",       "{\"a\" 1}",   "{a:1}",
      "'x'",       "\"open",      "\"a\nb\"",    "\"\\x\"",
      "\"\\u12\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
      "01",        "1.",          ".5",          "1e",
      "-",         "+1",          "tru",         "nul",
      "1 2",       "{} x",        "[1]]",
  };
  for (const char* text : bad) {
    Json v;
    EXPECT_FALSE(parse_json(text, v)) << "[" << text << "]";
  }
}

TEST(Json, RefusesNestingBeyondItsDepthWithoutOverflowing) {
  std::string deep(100000, '[');
  Json v;
  // The brackets balance, so the depth is the one ground for refusal here.
  EXPECT_FALSE(parse_json(deep + std::string(100000, ']'), v));
  std::string fine = std::string(60, '[') + std::string(60, ']');
  EXPECT_TRUE(parse_json(fine, v));
}

}  // namespace
}  // namespace pelkaro::all
