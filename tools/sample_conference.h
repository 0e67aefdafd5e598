// Synthetic conferences for the demo, the tests and the benchmark: nothing
// from a real board, everything from a seed.
#pragma once

#include <cstdint>
#include <vector>

namespace pelkaro {

struct SampleMessageFile {
  uint32_t seed = 1;
  int node_count = 3;
  // Messages to write, or, when `records` is set, as many as fill exactly
  // that many records (the last message is cut to fit).
  int messages = 200;
  int records = 0;
  int first_number = 1;
  int max_age_days = 120;   // messages are dated from today back to this age
  int killed_percent = 10;  // share of killed messages
  int64_t now_seconds = 0;  // "today", seconds since the epoch (UTC)
};

// A message file: HEADER record, NODE records, a chain of messages of varied
// length with dates, killed marks and text lines ending in byte 227 (some
// with control lines and SEEN-BY lines), consistent HEADER values.
std::vector<uint8_t> make_sample_message_file(const SampleMessageFile& shape);

// The message numbers written into a file made by make_sample_message_file
// (in chain order), for generators that want pointers into them.
std::vector<int16_t> sample_message_numbers(const std::vector<uint8_t>& file);

// How many of those messages are active.
int sample_active_count(const std::vector<uint8_t>& file);

}  // namespace pelkaro
