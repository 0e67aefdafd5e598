/*
 * Checks the decimal fields of 128-byte records and the record tests built on them. Fields are
 * read from and written to records filled with one marker character, so that a stray byte shows.
 * Reading yields no value when no number is found; writing tells whether the number fitted. The
 * later tests cover header marks, chain block counts and record positions.
 */
#include "msgfile/decimal_field.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/case_names.h"
#include "support/msg_file_builder.h"

namespace pelkaro {
namespace {

// The bytes of each row fill its field to the full width: a shorter string would leave nines
// inside the field, and they would be read as digits.
struct ReadCase {
  const char* name;
  DecimalField field;
  std::string bytes;  // what stands at the field's offset
  std::optional<int16_t> value;
};

class ReadDecimalField : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadDecimalField, ReadsWithinTheFieldOnly) {
  const ReadCase& c = GetParam();
  Record rec;
  rec.fill('9');  // digits all around: a read that strays outside the field shows
  std::memcpy(rec.data() + c.field.offset, c.bytes.data(), c.bytes.size());
  EXPECT_EQ(read_decimal_field(rec, c.field), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDecimalField,
    testing::Values(ReadCase{"left_justified", kFirstMsgRecordField, "5      ", 5},
                    ReadCase{"leading_blanks_skipped", kNextFreeRecordField, "   1234", 1234},
                    ReadCase{"all_blank_is_absent", kFirstMsgRecordField, "       ", std::nullopt},
                    ReadCase{"plus_sign_is_absent", kUserCountField, "+12  ", std::nullopt},
                    ReadCase{"minus_sign_is_absent", kUserCountField, "-1   ", std::nullopt},
                    ReadCase{"digits_then_text", kMsgNumberField, "12ab", 12},
                    // seven digits taken: 1234567 is 54919 modulo 65536, -10617 as a 16-bit number
                    ReadCase{"width_limits_digits", kHighestMsgNumberField, "12345678", -10617},
                    ReadCase{"seven_digits_wrap_modulo_65536", kNextFreeRecordField, "0065537", 1},
                    ReadCase{"node_count_two_digits", kNodeCountField, "36", 36},
                    ReadCase{"node_count_blank", kNodeCountField, "  ", std::nullopt},
                    ReadCase{"tab_is_white_space", kBlockCountField, "\t7  ", 7}),
    RowName());

TEST(PutDecimalField, WritesLeftJustifiedBlankPaddedWithoutTerminator) {
  struct Case {
    int16_t value;
    DecimalField field;
    const char* text;
  };
  const Case cases[] = {{12, kHighestMsgNumberField, "12      "}, {-1, kLastRecordField, "-1     "},
                        {5, kFirstMsgRecordField, "5      "},     {7, kMsgNumberField, "7   "},
                        {9999, kBlockCountField, "9999"},         {0, kUserCountField, "0    "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Record rec;
    rec.fill('x');
    EXPECT_TRUE(put_decimal_field(rec, c.field, c.value));
    const std::string whole(rec.begin(), rec.end());
    const size_t at = size_t(c.field.offset), length = size_t(c.field.length);
    EXPECT_EQ(whole.substr(at, length), c.text);
    // A terminating zero would land on the byte behind the field, so the rest of the record is
    // compared too.
    EXPECT_EQ(whole.substr(0, at) + whole.substr(at + length), std::string(128 - length, 'x'));
    // The reader takes no sign, so -1 can be written but comes back as no value.
    EXPECT_EQ(read_decimal_field(rec, c.field),
              c.value < 0 ? std::nullopt : std::optional<int16_t>(c.value))
        << "read back through the same field";
  }
}

// A refused number still changes the record: 10000 needs five digits and the field at byte 1 has
// four, so the field is left blank, while byte 0 and the bytes from 5 on keep their x.
TEST(PutDecimalField, NeverWritesOutsideItsField) {
  Record rec;
  rec.fill('x');
  EXPECT_FALSE(put_decimal_field(rec, kMsgNumberField, 10000));
  const std::string whole(rec.begin(), rec.end());
  EXPECT_EQ(whole.substr(0, 5), "x    ");
  EXPECT_EQ(whole.substr(5), std::string(123, 'x'));
}

TEST(Records, HeaderBlockTestLooksAtThreeBytesOnly) {
  Record rec = text_record("");
  rec[60] = ':';
  rec[69] = '-';
  rec[72] = '-';
  EXPECT_TRUE(is_msg_header(rec));
  // One mark at a time is blanked in a fresh copy, which shows that each is needed on its own.
  for (int at : {60, 69, 72}) {
    Record changed = rec;
    changed[at] = ' ';
    EXPECT_FALSE(is_msg_header(changed)) << "byte " << at;
  }
}

TEST(Records, OnlyE1MarksAnActiveMessage) {
  Record rec = message_header(1, "01-05-92", 1, true);
  EXPECT_TRUE(is_active(rec));
  for (uint8_t mark : {uint8_t(' '), uint8_t(0), uint8_t(0xE2)}) {
    rec[kActiveMarkAt] = mark;
    EXPECT_FALSE(is_active(rec)) << int(mark);
  }
}

// A count is good while record + count - 1 stays within the last record: from record 5, four
// blocks end on 8, five would end on 9. Zero is refused too, as a walk advancing by it would never
// leave the record.
TEST(Records, ChainBlockCountRefusesCountsThatCannotCarryTheChain) {
  struct Case {
    const char* name;
    const char* count;
    int record;
    int last_record;
    std::optional<int16_t> blocks;
  };
  const Case cases[] = {
      {"fits", "4   ", 5, 8, 4},
      {"ends_on_last_record", "4   ", 5, 8, 4},
      {"runs_past_the_file", "5   ", 5, 8, std::nullopt},
      {"zero", "0   ", 5, 8, std::nullopt},
      {"no_digits", "    ", 5, 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record rec = message_header(1, "01-05-92", 1, true);
    std::memcpy(rec.data() + kBlockCountAt, c.count, 4);
    EXPECT_EQ(chain_block_count(rec, c.record, c.last_record), c.blocks);
  }
  EXPECT_EQ(chain_block_count(text_record("no header"), 5, 8), std::nullopt);
}

// Record n starts at (n - 1) * 128, and a partial record at the end is not counted: 1407 bytes
// make 10 records.
TEST(Records, PositionsAreWholeRecordsFromOne) {
  EXPECT_EQ(record_offset(1), 0);
  EXPECT_EQ(record_offset(32767), 32766 * 128);
  EXPECT_EQ(whole_records(128 * 10 + 127), 10);
}

}  // namespace
}  // namespace pelkaro
