/*
 * Builds a message file in memory from a seeded generator, and reads such a file back by walking
 * its chain. make_sample_message_file lays the records out in file order: a blank placeholder for
 * the HEADER, the NODE records, then for each message a header block followed by its text blocks.
 * The HEADER values are filled in last, because they depend on how many records the messages took.
 * The functions that list message numbers and count active messages share walk_header_blocks,
 * which hands them one header block at a time.
 */
#include "sample_conference.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>

#include "msgfile/chain_walk.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"

namespace pelkaro {
namespace {

const char* const kNames[] = {"ANNA BERG", "PIET DE VRIES", "MARIE CLAES",  "JAN JANSEN",
                              "SYSOP",     "KEES VAN DIJK", "LOTTE MEIJER", "TOM PEETERS"};
const char* const kWords[] = {"serve", "volley", "match",  "court", "racket", "net",
                              "score", "deuce",  "league", "club",  "ball",   "rally"};

// Cuts or pads text to exactly length bytes, so the field keeps nothing of what it held before.
// offset + length must lie within the record.
void put(Record& rec, int offset, const std::string& text, int length) {
  std::string padded = text.substr(0, static_cast<size_t>(length));
  padded.resize(static_cast<size_t>(length), ' ');
  std::memcpy(rec.data() + offset, padded.data(), padded.size());
}

// Gives mm-dd-yy in UTC: 0 seconds becomes 01-01-70.
std::string date_of(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm = {};
  gmtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return text;
}

std::string message_text(std::mt19937& rng, int number) {
  std::string text;
  if (rng() % 3 == 0) text += "\x01MSGID: 2:280/" + std::to_string(number) + "\xE3";
  int lines = 1 + static_cast<int>(rng() % 12);
  for (int l = 0; l < lines; ++l) {
    int words = 3 + static_cast<int>(rng() % 10);
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    text += '\xE3';
  }
  if (rng() % 4 == 0) text += "SEEN-BY: 280/1 280/2\xE3";
  return text;
}

}  // namespace

std::vector<uint8_t> make_sample_message_file(const SampleMessageFile& shape) {
  std::mt19937 rng(shape.seed);
  std::vector<Record> recs;
  Record blank;
  blank.fill(' ');
  recs.push_back(blank);  // HEADER, filled in at the end
  Record node = blank;
  put(node, 31, "-1 0 0 0 0 0 0 0    0 0 0I", 26);
  for (int i = 0; i < shape.node_count; ++i) recs.push_back(node);

  // next_free_record must stay a 16-bit number: the last record of a full
  // file is left free.
  const size_t record_budget =
      shape.records > 0 ? static_cast<size_t>(std::min(shape.records, 32767) - 1) : 32766;
  int number = shape.first_number;
  int highest = 1;
  // With records set, messages is ignored and only the budget check ends the loop.
  for (int m = 0; shape.records > 0 || m < shape.messages; ++m) {
    if (recs.size() >= record_budget) break;
    std::string text = message_text(rng, number);
    // One header block plus the text rounded up to whole records: at 128 bytes a record, 300 bytes
    // of text give 1 + 427 / 128 = 4.
    size_t blocks = 1 + (text.size() + kRecordSize - 1) / kRecordSize;
    // Cuts the last message to the records left. The check above leaves at least one, so the
    // header block still fits, if need be without text.
    blocks = std::min(blocks, record_budget - recs.size());
    int age = static_cast<int>(rng() % static_cast<unsigned>(shape.max_age_days + 1));
    Record h = blank;
    put(h, kMsgNumberAt, std::to_string(number), 4);
    put(h, kFromNameAt, kNames[rng() % 8], 31);
    put(h, kToNameAt, rng() % 2 ? "ALL" : kNames[rng() % 8], 22);
    char time_text[16];
    std::snprintf(time_text, sizeof time_text, "%02u:%02u:%02u", unsigned(rng() % 24),
                  unsigned(rng() % 60), unsigned(rng() % 60));
    put(h, kMsgTimeAt, time_text, 8);
    put(h, kMsgDateAt, date_of(shape.now_seconds - int64_t(age) * 86400), 8);
    put(h, kSubjectAt, std::string("Re: ") + kWords[rng() % 12], 25);
    // The draw is 0 to 99, so the default of 10 kills on 0 to 9, while 0 kills none and 100 kills
    // all.
    h[kActiveMarkAt] = static_cast<int>(rng() % 100) < shape.killed_percent ? 0xE2 : kActiveMark;
    put(h, kBlockCountAt, std::to_string(blocks), 4);
    recs.push_back(h);
    for (size_t b = 1; b < blocks; ++b) {
      Record t = blank;
      size_t from = (b - 1) * kRecordSize;
      if (from < text.size()) {
        std::memcpy(t.data(), text.data() + from,
                    std::min<size_t>(kRecordSize, text.size() - from));
      }
      recs.push_back(t);
    }
    highest = std::max(highest, number);
    // The number field is 4 characters wide, so 9999 is followed by 1. highest is tracked
    // separately because number can fall back.
    number = number >= 9999 ? 1 : number + 1;
  }

  // Record numbers start at 1, so this is the record after the last message. It is taken before
  // the blank padding: with records at 100 the messages end at 99, and this gives 100, the blank
  // one.
  const int16_t next_free = static_cast<int16_t>(recs.size() + 1);
  while (static_cast<int>(recs.size()) < shape.records) recs.push_back(blank);
  // The reference is taken only after the last push_back, since growing the vector could move the
  // records.
  Record& header = recs[0];
  put_decimal_field(header, kHighestMsgNumberField, static_cast<int16_t>(highest));
  put_decimal_field(header, kUserCountField, 0);
  put_decimal_field(header, kFirstMsgRecordField, static_cast<int16_t>(shape.node_count + 2));
  put_decimal_field(header, kNextFreeRecordField, next_free);
  put_decimal_field(header, kLastRecordField, static_cast<int16_t>(recs.size()));
  put_decimal_field(header, kMsgLimitField, 999);
  put_decimal_field(header, kNodeCountField, static_cast<int16_t>(shape.node_count));

  std::vector<uint8_t> out;
  out.reserve(recs.size() * kRecordSize);
  for (const Record& r : recs) out.insert(out.end(), r.begin(), r.end());
  return out;
}

namespace {

// Calls `visit` with every header block along the file's chain, found the way
// the scan finds it but without a HEADER record: from record 2 on, searching
// forward past anything that carries no chain.
class HeaderBlocks : public ChainVisitor {
 public:
  explicit HeaderBlocks(std::function<void(const Record&)> visit) : visit_(std::move(visit)) {}
  bool message(const ChainMessage& msg) override {
    visit_(msg.header);
    return true;
  }

 private:
  std::function<void(const Record&)> visit_;
};

void walk_header_blocks(const std::vector<uint8_t>& file,
                        std::function<void(const Record&)> visit) {
  MemoryRecords records(file.data(), file.size());
  HeaderBlocks blocks(std::move(visit));
  const int32_t last = records.last_record();
  walk_chain(records, ChainBounds{2, last + 1, last}, blocks);
}

}  // namespace

std::vector<int16_t> sample_message_numbers(const std::vector<uint8_t>& file) {
  std::vector<int16_t> numbers;
  walk_header_blocks(file, [&](const Record& rec) {
    // A number that can't be read becomes 0 instead of being skipped, so the list keeps one entry
    // for each header block visited.
    numbers.push_back(read_decimal_field(rec, kMsgNumberField).value_or(0));
  });
  return numbers;
}

int sample_active_count(const std::vector<uint8_t>& file) {
  int active = 0;
  walk_header_blocks(file, [&](const Record& rec) { active += is_active(rec); });
  return active;
}

}  // namespace pelkaro
