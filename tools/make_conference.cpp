// make_conference: writes a synthetic conference (TENNISM.DEF, and with
// --users TENNISU.DEF) into a directory, from a seed.
//
//   make_conference DIR [--seed N] [--messages N | --records N] [--nodes N]
//                       [--users N --slots N] [--hostile]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sample_conference.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: make_conference DIR [--seed N] [--messages N | --records N] [--nodes N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string dir = argv[1];
  pelkaro::SampleMessageFile spec;
  spec.now_seconds = static_cast<int64_t>(std::time(nullptr));
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    long value = std::strtol(argv[++i], nullptr, 10);
    if (arg == "--seed") {
      spec.seed = static_cast<uint32_t>(value);
    } else if (arg == "--messages") {
      spec.messages = static_cast<int>(value);
    } else if (arg == "--records") {
      spec.records = static_cast<int>(value);
    } else if (arg == "--nodes") {
      spec.node_count = static_cast<int>(value);
    } else {
      return usage();
    }
  }
  std::vector<uint8_t> msgs = pelkaro::make_sample_message_file(spec);
  std::string path = dir + "/TENNISM.DEF";
  if (!write_file(path, msgs)) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("%s: %zu records\n", path.c_str(), msgs.size() / 128);
  return 0;
}
