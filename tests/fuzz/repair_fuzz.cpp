// The -fix repair on arbitrary message files with arbitrary answers: the
// first byte gives the length of the typed answers, the second the options,
// then the answers, then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conference_checks.h"
#include "fuzz_host.h"

namespace pelkaro {
namespace {

constexpr const char* kMsgPath = "/bbs/TENNISM.DEF";

using Files = std::map<std::string, std::vector<uint8_t>>;

// What a run leaves behind.
struct Run {
  int code = 0;
  std::string console;
  Files files;  // every file of the tree, by path
};

// Runs `args` on a host of its own that holds `input` as the message file
// and an empty work directory, with `answers` typed.
Run run_on(const std::vector<uint8_t>& input, const std::string& answers,
           const std::vector<std::string>& args, size_t fuzz_input_size) {
  FuzzHost host(answers);
  host.mem.add_file(kMsgPath, input);
  host.mem.add_directory("/work");
  Run run;
  run.code = host.run(args);
  run.console = host.console.output();
  for (const std::string& path : host.mem.all_files()) run.files[path] = host.mem.contents(path);
  check_work_bounded(host, fuzz_input_size);
  return run;
}

// A file of the tree besides the message file, or "".
std::string other_file(const Files& files) {
  for (const auto& entry : files) {
    if (entry.first != kMsgPath) return entry.first;
  }
  return "";
}

// -km, -mm and -r each ask for the message phase.
bool asks_for_message_phase(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "-km" || a == "-mm" || a == "-r"; });
}

// The first path whose file differs between the two trees, or "".
std::string first_difference(const Files& a, const Files& b) {
  for (const auto& [path, bytes] : a) {
    auto other = b.find(path);
    if (other == b.end() || other->second != bytes) return path;
  }
  for (const auto& entry : b) {
    if (a.count(entry.first) == 0) return entry.first;
  }
  return "";
}

// A repair that wrote nothing hands the message phase the file as it was:
// the run leaves what the same line without -fix leaves, and ends with exit
// code 3 for the repair, or with 1 and the file unchanged when the message
// phase finds the HEADER record inconsistent.
void check_as_without_repair(const Run& fixed, std::vector<std::string> args,
                             const std::vector<uint8_t>& input, size_t fuzz_input_size) {
  args.erase(std::remove(args.begin(), args.end(), std::string("-fix")), args.end());
  const Run plain = run_on(input, "", args, fuzz_input_size);
  FUZZ_CHECK(plain.code == 0 || plain.code == 1 || plain.code == 3, "without -fix: exit code %d",
             plain.code);
  const int expected = plain.code == 1 ? 1 : 3;
  FUZZ_CHECK(fixed.code == expected, "nothing repaired: exit code %d, %d without -fix", fixed.code,
             plain.code);
  if (fixed.code == 1) {
    FUZZ_CHECK(fixed.files.at(kMsgPath) == input, "inconsistent HEADER, yet the file changed");
  }
  const std::string differs = first_difference(fixed.files, plain.files);
  FUZZ_CHECK(differs.empty(), "nothing repaired: %s is not what the run without -fix left",
             differs.c_str());
  const auto fixed_summary = last_msg_summary(fixed.console);
  const auto plain_summary = last_msg_summary(plain.console);
  FUZZ_CHECK(fixed_summary.has_value() == plain_summary.has_value() &&
                 (!fixed_summary || (fixed_summary->deleted == plain_summary->deleted &&
                                     fixed_summary->active == plain_summary->active)),
             "nothing repaired: the message phase's summary differs from the run without -fix");
}

}  // namespace
}  // namespace pelkaro

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkaro;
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
  if (flags & 128) args.push_back("-r");

  const Run run = run_on(input, answers, args, size);
  const std::vector<uint8_t>& after = run.files.at(kMsgPath);
  const bool repaired =
      run.console.find("Repaired HEADER and NODE records of") != std::string::npos;
  const bool refused = run.console.find("nothing repaired") != std::string::npos;
  FUZZ_CHECK(repaired != refused, "repaired %d, nothing repaired %d: %s", repaired, refused,
             run.console.c_str());
  if (!repaired) {
    if (asks_for_message_phase(args)) {
      check_as_without_repair(run, args, input, size);
    } else {
      FUZZ_CHECK(run.code == 3, "nothing repaired, no message phase: exit code %d", run.code);
      FUZZ_CHECK(after == input, "nothing repaired, no message phase, yet the file changed");
      const std::string extra = other_file(run.files);
      FUZZ_CHECK(extra.empty(), "nothing repaired, yet %s was made", extra.c_str());
    }
    return 0;
  }
  FUZZ_CHECK(run.code == 0 || run.code == 3, "exit code %d after a repair: %s", run.code,
             run.console.c_str());
  // The repaired HEADER record loads whatever the message phase made of the rest.
  check_message_file(after, "repaired message file", false);
  if (run.code == 0) {
    check_rewritten_message_file(after, run.console, true);
    const std::string extra = other_file(run.files);
    FUZZ_CHECK(extra.empty(), "left behind: %s", extra.c_str());
  }
  return 0;
}
