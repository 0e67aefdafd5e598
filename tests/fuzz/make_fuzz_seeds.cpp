// Writes the seed inputs of the fuzz targets, made from the sample generator,
// into <dir>/<target>/: option bytes in front of sample message files, users
// files (one with a user's name that reads as a summary line), garbage HEADER
// records with typed answers, and single messages; and the inputs of
// found_inputs.h.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "found_inputs.h"
#include "msgfile/records.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "testing/fixed_clock.h"
#include "users/user_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool write_seed(const std::string& dir, int n, const Bytes& front, const Bytes& body) {
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/seed-" + std::to_string(n);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(front.data(), 1, front.size(), f) == front.size() &&
            std::fwrite(body.data(), 1, body.size(), f) == body.size();
  return std::fclose(f) == 0 && ok;
}

Bytes sample(uint32_t seed, int messages, int nodes) {
  pelkaro::SampleMessageFile shape;
  shape.seed = seed;
  shape.messages = messages;
  shape.node_count = nodes;
  shape.now_seconds = pelkaro::FixedClock(1992, 1, 5).now();
  return pelkaro::make_sample_message_file(shape);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  bool ok = true;
  int n = 0;
  const Bytes small = sample(1, 6, 1);
  const Bytes medium = sample(2, 30, 3);
  const Bytes broken = [&] {
    Bytes file = medium;  // a broken message chain: one header block overwritten
    std::fill(file.begin() + 5 * pelkaro::kRecordSize, file.begin() + 6 * pelkaro::kRecordSize,
              'x');
    return file;
  }();
  for (const Bytes* file : {&small, &medium, &broken}) {
    // -r, -pip, -w, -s, -q with ages and counts from the option tables.
    for (uint8_t flags : {0x01, 0x69, 0x6B, 0x7D, 0x2C}) {
      ++n;
      ok &= write_seed(dir + "/msg_phase", n, {flags, uint8_t(n % 8)}, *file);
      Bytes garbage = *file;
      for (int i = 0; i < pelkaro::kRecordSize; ++i) garbage[size_t(i)] = uint8_t(i * 29 + flags);
      const std::string nodes = file == &small ? "1" : "3";
      const std::string answers = nodes + "\n10\n";
      Bytes front = {uint8_t(answers.size()), flags};
      front.insert(front.end(), answers.begin(), answers.end());
      ok &= write_seed(dir + "/repair", n, front, garbage);
    }
  }
  const int16_t today = pelkaro::day_number(92, 1, 5);
  for (int slots : {3, 40, 300}) {
    const Bytes users =
        pelkaro::make_sample_users_file(uint32_t(slots), slots, slots * 2 / 3, 25, today);
    for (uint8_t flags : {0x04, 0x0C, 0x3C}) {
      ok &= write_seed(dir + "/user_pass", ++n, {flags, uint8_t(slots)}, users);
    }
  }
  // A user whose name, shown by the pass, reads as a message summary line,
  // with the renumbering that is checked against the real one.
  Bytes named = pelkaro::make_sample_users_file(40, 40, 26, 25, today);
  const std::string summary_name = "\r  Msgs:1 deleted,1 active.\n";
  for (size_t at = 0; at + pelkaro::kUserRecordSize <= named.size();
       at += pelkaro::kUserRecordSize) {
    if (pelkaro::slot_state(named.data() + at) != pelkaro::SlotState::kUser) continue;
    std::copy(summary_name.begin(), summary_name.end(),
              named.begin() + long(at) + pelkaro::kUserNameAt);
    break;
  }
  ok &= write_seed(dir + "/user_pass", ++n, {0x0C, 40}, named);
  // Single messages of the sample file: header block and text blocks.
  for (const Bytes* file : {&small, &medium}) {
    for (int32_t r = 1 + 4; r + 3 <= int32_t(file->size() / pelkaro::kRecordSize); r += 3) {
      Bytes message(file->begin() + pelkaro::record_offset(r),
                    file->begin() + pelkaro::record_offset(r + 3));
      ok &= write_seed(dir + "/archive", ++n, {}, message);
    }
  }
  // Inputs on which a target once stopped.
  ok &= write_seed(dir + "/repair", ++n, {},
                   pelkaro::input_bytes(pelkaro::kUnfinishedRepairThenMessagePhase));
  if (!ok) std::perror(dir.c_str());
  return ok ? 0 : 1;
}
