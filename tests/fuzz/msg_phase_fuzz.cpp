// The message phase on arbitrary message files: the first two bytes choose
// the options (and whether the same line runs as a dry run too), the rest is
// the file.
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
const char* const kAges[8] = {nullptr, "1", "30", "60", "90", "365", "2", "32000"};
const char* const kCounts[8] = {nullptr, "2", "1", "5", "20", "100", "999", "32767"};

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

// The same line as a dry run on a host of its own: it leaves the message file
// and the tree as they were and ends as the real run did, with the same
// summary. A dry run ends with the real run's code where that is known
// without writing; on this host no write fails, so it always is.
void check_dry_run(const std::vector<std::string>& args, const std::vector<uint8_t>& input,
                   int real_code, const std::string& real_console) {
  FuzzHost dry;
  dry.mem.add_file(kMsgPath, input);
  dry.mem.add_directory("/work");
  std::vector<std::string> dry_args = args;
  dry_args.push_back("-n");
  const int code = dry.run(dry_args);
  FUZZ_CHECK(code == real_code, "dry run ended with %d, the real run with %d", code, real_code);
  FUZZ_CHECK(dry.mem.contents(kMsgPath) == input, "the dry run changed the message file");
  const auto extra = unexpected_files(dry, {kMsgPath});
  FUZZ_CHECK(extra.empty(), "the dry run left %s", extra.front().c_str());
  const auto dry_summary = last_msg_summary(dry.console.output());
  const auto real_summary = last_msg_summary(real_console);
  FUZZ_CHECK(dry_summary.has_value() == real_summary.has_value(), "summary in one run only");
  if (dry_summary && real_summary) {
    FUZZ_CHECK(dry_summary->deleted == real_summary->deleted &&
                   dry_summary->active == real_summary->active,
               "dry run: %d deleted, %d active; real run: %d deleted, %d active",
               dry_summary->deleted, dry_summary->active, real_summary->deleted,
               real_summary->active);
  }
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
  if (counts & 8) check_dry_run(args, input, code, console);
  return 0;
}
