// A conference in an in-memory host, run through whole command lines.
#pragma once

#include <string>
#include <vector>

#include "support/msg_file_builder.h"
#include "support/test_host.h"

namespace pelkaro {

constexpr const char* kMsgPath = "/bbs/TENNISM.DEF";
constexpr const char* kMsgTempPath = "/bbs/TENNISM.$$M";

struct PhaseFixture {
  explicit PhaseFixture(const MsgFileBuilder& b) : PhaseFixture(b.bytes()) {}
  explicit PhaseFixture(const std::vector<uint8_t>& msg_file) : original(msg_file) {
    host.mem.add_file(kMsgPath, msg_file);
  }
  // Runs "-m /bbs/TENNISM.DEF" followed by `args`.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-m", kMsgPath});
    return host.run(args);
  }
  std::vector<uint8_t> msg_file() const { return host.mem.contents(kMsgPath); }
  std::string console() const { return host.output_after_banner(); }

  TestHost host;
  std::vector<uint8_t> original;
};

}  // namespace pelkaro
