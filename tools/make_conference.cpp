// make_conference: writes a synthetic conference (TENNISM.DEF, and with
// --users TENNISU.DEF) into a directory, from a seed.
//
//   make_conference DIR [--seed N] [--messages N | --records N] [--nodes N]
//                       [--users N --slots N [--names ordinary|hostile|clustered]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "sample_conference.h"
#include "sample_users.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: make_conference DIR [--seed N] [--messages N | --records N] [--nodes N]\n"
               "                           [--users N --slots N [--names ordinary|hostile|clustered]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string dir = argv[1];
  pelkaro::SampleMessageFile shape;
  int users = 0, slots = 0;
  pelkaro::SampleNames names = pelkaro::SampleNames::kOrdinary;
  shape.now_seconds = static_cast<int64_t>(std::time(nullptr));
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    long value = std::strtol(argv[++i], nullptr, 10);
    if (arg == "--seed") {
      shape.seed = static_cast<uint32_t>(value);
    } else if (arg == "--messages") {
      shape.messages = static_cast<int>(value);
    } else if (arg == "--records") {
      shape.records = static_cast<int>(value);
    } else if (arg == "--nodes") {
      shape.node_count = static_cast<int>(value);
    } else if (arg == "--users") {
      users = static_cast<int>(value);
    } else if (arg == "--slots") {
      slots = static_cast<int>(value);
    } else if (arg == "--names" && std::strcmp(argv[i], "ordinary") == 0) {
      names = pelkaro::SampleNames::kOrdinary;
    } else if (arg == "--names" && std::strcmp(argv[i], "hostile") == 0) {
      names = pelkaro::SampleNames::kHostile;
    } else if (arg == "--names" && std::strcmp(argv[i], "clustered") == 0) {
      names = pelkaro::SampleNames::kClustered;
    } else {
      return usage();
    }
  }
  std::vector<uint8_t> msgs = pelkaro::make_sample_message_file(shape);
  std::string path = dir + "/TENNISM.DEF";
  if (!write_file(path, msgs)) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("%s: %zu records\n", path.c_str(), msgs.size() / 128);
  if (users > 0) {
    if (slots <= 0) slots = users + users / 2;
    std::vector<int16_t> numbers = pelkaro::sample_message_numbers(msgs);
    int16_t highest = numbers.empty() ? 1 : *std::max_element(numbers.begin(), numbers.end());
    std::time_t now = static_cast<std::time_t>(shape.now_seconds);
    std::tm tm = {};
    gmtime_r(&now, &tm);
    int16_t today = pelkaro::day_number(tm.tm_year, tm.tm_mon + 1, tm.tm_mday);
    std::vector<uint8_t> user_file =
        pelkaro::make_sample_users_file(shape.seed, slots, users, highest, today, names);
    std::string user_path = dir + "/TENNISU.DEF";
    if (!write_file(user_path, user_file)) {
      std::perror(user_path.c_str());
      return 1;
    }
    std::printf("%s: %zu slots\n", user_path.c_str(), user_file.size() / 128);
  }
  return 0;
}
