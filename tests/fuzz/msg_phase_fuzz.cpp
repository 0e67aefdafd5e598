// The message phase on arbitrary message files: the first two bytes choose
// the options, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conference_checks.h"
#include "fuzz_host.h"

namespace pelkaro {
namespace {

constexpr const char* kMsgPath = "/bbs/TENNISM.DEF";
constexpr const char* kArchivePath = "/bbs/TENNISM.004";
const char* const kAges[8] = {nullptr, "0", "30", "60", "90", "365", "-5", "32000"};
const char* const kCounts[8] = {nullptr, "0", "1", "5", "20", "100", "999", "-1"};

// Every line end of the archive is CR LF, and it holds a separator for at
// least every message the summary says was removed.
void check_archive(const std::vector<uint8_t>& archive, int deleted) {
  const std::string text(archive.begin(), archive.end());
  for (size_t i = 0; i < text.size(); ++i) {
    FUZZ_CHECK(text[i] != '\n' || (i > 0 && text[i - 1] == '\r'), "bare line feed at %zu", i);
  }
  const std::string separator = "\r\n" + std::string(72, '-');
  int separators = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, at + 1)) {
    ++separators;
  }
  FUZZ_CHECK(separators >= deleted, "%d messages removed, %d archived", deleted, separators);
}

}  // namespace
}  // namespace pelkaro

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkaro;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t counts = data[1];
  const std::vector<uint8_t> input(data + 2, data + size);

  std::vector<std::string> args = {"-m", kMsgPath};
  const bool renumber = flags & 1;
  const bool in_place = flags & 2;
  const bool work_dir = flags & 4;
  const bool save_old = flags & 8;
  if (renumber) args.push_back("-r");
  if (in_place) args.push_back("-pip");
  if (work_dir) args.insert(args.end(), {"-w", "/work"});
  if (save_old) args.push_back("-s");
  if (flags & 16) args.push_back("-q");
  if (const char* age = kAges[(flags >> 5) & 7]) args.insert(args.end(), {"-km", age});
  if (const char* most = kCounts[counts & 7]) args.insert(args.end(), {"-mm", most});
  if (args.size() == 2) args.push_back("-r");

  FuzzHost host;
  host.mem.add_file(kMsgPath, input);
  host.mem.add_directory("/work");
  const int code = host.run(args);
  const std::string& console = host.console.output();
  const std::vector<uint8_t> after = host.mem.contents(kMsgPath);

  FUZZ_CHECK(code == 0 || code == 1 || code == 3, "exit code %d", code);
  check_work_bounded(host, size);
  // Only packing in place may leave a message file that is neither the old
  // one nor a complete new one, and only after reporting a failure.
  if (code != 0 && !in_place) FUZZ_CHECK(after == input, "exit code %d, file changed", code);
  if (code == 0 && after != input) check_rewritten_message_file(after, console, renumber);
  if (code == 0) {
    auto extra = unexpected_files(host, {kMsgPath, kArchivePath});
    FUZZ_CHECK(extra.empty(), "left behind: %s", extra.front().c_str());
  }
  if (code == 0 && save_old && host.mem.has_file(kArchivePath)) {
    auto summary = last_msg_summary(console);
    check_archive(host.mem.contents(kArchivePath), summary ? summary->deleted : 0);
  }
  return 0;
}
