// The -fix repair on arbitrary message files with arbitrary answers: the
// first byte gives the length of the typed answers, the second the options,
// then the answers, then the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conference_checks.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkaro;
  constexpr const char* kMsgPath = "/bbs/TENNISM.DEF";
  if (size < 2) return 0;
  const size_t typed = std::min<size_t>(data[0] % 24, size - 2);
  const uint8_t flags = data[1];
  const std::string answers(reinterpret_cast<const char*>(data + 2), typed);
  const std::vector<uint8_t> input(data + 2 + typed, data + size);

  std::vector<std::string> args = {"-m", kMsgPath, "-fix"};
  if (flags & 1) args.push_back("-q");
  if (flags & 2) args.push_back("-pip");
  if (flags & 4) args.insert(args.end(), {"-w", "/work"});
  if (flags & 8) args.insert(args.end(), {"-mm", "3"});

  FuzzHost host(answers);
  host.mem.add_file(kMsgPath, input);
  host.mem.add_directory("/work");
  const int code = host.run(args);
  const std::string& console = host.console.output();
  const auto after = host.mem.contents(kMsgPath);

  check_work_bounded(host, size);
  const bool repaired = console.find("nothing repaired") == std::string::npos;
  // Without a repair, a -mm run goes on to a message phase that may find the
  // HEADER record as inconsistent as it was (exit code 1).
  FUZZ_CHECK(code == 0 || code == 3 || (code == 1 && !repaired), "exit code %d: %s", code,
             console.c_str());
  if (!repaired) {
    FUZZ_CHECK(after == input, "nothing repaired, yet the file changed");
    return 0;
  }
  // The repaired HEADER record loads whatever the message phase made of the rest.
  check_message_file(after, "repaired message file", false);
  if (code == 0) {
    check_rewritten_message_file(after, console, true);
    auto extra = unexpected_files(host, {kMsgPath});
    FUZZ_CHECK(extra.empty(), "left behind: %s", extra.front().c_str());
  }
  return 0;
}
