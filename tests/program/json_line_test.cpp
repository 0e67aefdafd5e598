// The JSON writer of the run's record: escapes, the code page, UTF-8 kept or
// not, and the commas between values.
#include "program/json_line.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace pelkaro {
namespace {

// Tests the JSON text writer by table, then its UTF-8 check, its code page conversion and its
// builder on their own. Each row's bytes go to append_json_text with an empty string, and the
// whole result, quotes included, must match. The kHost rows turn on whether the bytes are valid
// UTF-8, which is the distinction the is_utf8 test covers in detail. The code page is compared
// byte by byte with iconv, and one chained JsonLine covers nesting and number forms.
struct TextCase {
  const char* name;
  // Carries its own length, so the Nul row can hold a zero byte in the middle.
  std::string in;
  TextFrom from;
  std::string json;
};

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, IsEscapedAndConverted) {
  std::string out;
  append_json_text(out, GetParam().in, GetParam().from);
  EXPECT_EQ(out, GetParam().json);
}

// In Controls the literal is split after \x1b because a hex escape takes in every hex digit behind
// it, and the "e" would join it. The 10 is the byte count after joining.
const TextCase kTextCases[] = {
    {"Plain", "ANNA BERG", TextFrom::kCodePage437, "\"ANNA BERG\""},
    {"QuoteAndBackslash", "say \"C:\\BBS\"", TextFrom::kCodePage437, "\"say \\\"C:\\\\BBS\\\"\""},
    {"Controls",
     std::string("a\nb\rc\td\x1b"
                 "e\x7f",
                 10),
     TextFrom::kCodePage437, "\"a\\u000ab\\u000dc\\u0009d\\u001be\\u007f\""},
    {"Nul", std::string("a\0b", 3), TextFrom::kCodePage437, "\"a\\u0000b\""},
    {"Umlauts", "M\x9aLLER \x84\x94\x81", TextFrom::kCodePage437,
     "\"M\xc3\x9cLLER \xc3\xa4\xc3\xb6\xc3\xbc\""},
    {"BoxAndNbsp", "\xc9\xcd\xbb\xff", TextFrom::kCodePage437,
     "\"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xc2\xa0\""},
    // Bytes that happen to be UTF-8 are still code page 437 in a data file.
    {"Utf8LookalikeFromData", "\xc3\xa9", TextFrom::kCodePage437, "\"\xe2\x94\x9c\xe2\x8c\x90\""},
    {"HostUtf8Kept", "/srv/caf\xc3\xa9/x.def", TextFrom::kHost, "\"/srv/caf\xc3\xa9/x.def\""},
    {"HostNotUtf8IsCodePage", "/srv/M\x9aLLER", TextFrom::kHost, "\"/srv/M\xc3\x9cLLER\""},
    {"HostControlEscaped", "a\x01\xc3\xa9", TextFrom::kHost, "\"a\\u0001\xc3\xa9\""},
    {"Empty", "", TextFrom::kHost, "\"\""},
};

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, JsonText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Check, RefusesWhatADecoderRefuses) {
  EXPECT_TRUE(is_utf8("plain"));
  // One character each of two, three and four bytes.
  EXPECT_TRUE(is_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  EXPECT_TRUE(is_utf8("\xf4\x8f\xbf\xbf"));   // U+10FFFF
  EXPECT_FALSE(is_utf8("\xc0\xaf"));          // overlong '/'
  EXPECT_FALSE(is_utf8("\xe0\x80\xaf"));      // overlong, three bytes
  // ED A0 80 decodes to U+D800, the first surrogate.
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));      // a surrogate
  // F4 90 80 80 would decode to U+110000, one past the last code point.
  EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_utf8("\xc3"));              // cut short
  EXPECT_FALSE(is_utf8("\xe2\x82"));          // cut short
  EXPECT_FALSE(is_utf8("\x9a"));              // a lone continuation byte
  // UTF-8 stops at four bytes, so F8 cannot lead a sequence whatever follows it.
  EXPECT_FALSE(is_utf8("\xf8\x88\x80\x80\x80"));
}

// Every byte of the code page against the C library's own table.
TEST(CodePage437, EveryByteAsTheLibraryConvertsIt) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no CP437";
  // Starts at 0x20 because the writer escapes control bytes, where iconv would pass them through.
  for (int byte = 0x20; byte < 0x100; ++byte) {
    // These three are escaped too, so they would differ from iconv's plain output.
    if (byte == '"' || byte == '\\' || byte == 0x7F) continue;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_at = in;
    char* out_at = out;
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_at, &in_left, &out_at, &out_left), static_cast<size_t>(-1)) << byte;
    std::string ours;
    append_json_text(ours, std::string(1, static_cast<char>(byte)), TextFrom::kCodePage437);
    // iconv has moved out_at past what it wrote, so the range holds just the converted character:
    // C3 9C for byte 0x9A.
    EXPECT_EQ(ours, "\"" + std::string(out, out_at) + "\"") << "byte 0x" << std::hex << byte;
  }
  iconv_close(cd);
}

TEST(JsonLineBuilder, CommasOnlyBetweenValues) {
  JsonLine j;
  j.open_object().key("a").number(1).key("b").open_array().number(-2).null().boolean(true);
  j.open_object().close_object().open_array().close_array().close_array();
  // An empty optional keeps its key and is written as null.
  j.key("c").number(std::optional<int64_t>()).key("d").number(std::optional<int64_t>(7));
  // The argument counts thousandths, and the fraction is padded to three digits: 5002 gives 5.002,
  // and 0 gives 0.000.
  j.key("e").thousandths(137).key("f").thousandths(5002).key("g").thousandths(0);
  j.key("h").text("x").close_object();
  EXPECT_EQ(j.str(),
            "{\"a\":1,\"b\":[-2,null,true,{},[]],\"c\":null,\"d\":7,\"e\":0.137,\"f\":5.002,"
            "\"g\":0.000,\"h\":\"x\"}");
}

}  // namespace
}  // namespace pelkaro
