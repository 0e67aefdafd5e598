// The archive's transforms on arbitrary message blocks: the first 128 bytes
// are a header block, the rest the message text. Besides the text functions
// themselves, the whole archive of one removed message is written through a
// run, so the DOS line ends and the writer's buffering are checked too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conference_checks.h"
#include "fuzz_host.h"
#include "msgfile/index.h"
#include "msgfile/records.h"
#include "purge/archive.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

using Lines = std::vector<std::string>;

// The text split after each line feed; a last line without one counts too.
Lines lines_of(const uint8_t* text, size_t length) {
  Lines lines;
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    line.push_back(static_cast<char>(text[i]));
    // The clear is needed because a moved-from string holds an unspecified value. "a\nb" comes out
    // as "a\n" and "b".
    if (text[i] == '\n') lines.push_back(std::move(line)), line.clear();
  }
  // Only a non-empty rest is added, so no line in the result is ever empty and callers may read
  // line[0].
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Every line feed gets a carriage return in front, even one that already has it: "\r\n" becomes
// "\r\r\n".
std::string dos_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

void check_text_transform(const std::vector<uint8_t>& raw) {
  // What the text looks like before the lines are sorted out: cut at its
  // first NUL, byte 227 turned into a line feed.
  std::vector<uint8_t> plain(raw.begin(), std::find(raw.begin(), raw.end(), 0));
  std::replace(plain.begin(), plain.end(), kLineEndByte, static_cast<uint8_t>('\n'));

  // archived_text works in place and returns the length kept, so it gets a copy and `raw` stays as
  // it was.
  std::vector<uint8_t> text = raw;
  const size_t length = archived_text(text.data(), text.size());
  FUZZ_CHECK(length <= plain.size(), "%zu bytes out of %zu", length, plain.size());
  const Lines kept = lines_of(text.data(), length);
  const Lines all = lines_of(plain.data(), plain.size());
  // The archived lines are lines of the text, in order.
  size_t at = 0;
  // `at` never moves back and steps past each match, so order counts and a repeated line needs its
  // own counterpart: kept b, b against a, b fails at the second b.
  for (const std::string& line : kept) {
    while (at < all.size() && all[at] != line) ++at;
    FUZZ_CHECK(at < all.size(), "archived line not in the text: %s", line.c_str());
    ++at;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    const std::string& line = kept[i];
    FUZZ_CHECK(line.find('\0') == std::string::npos, "NUL in an archived line");
    FUZZ_CHECK(line.find(static_cast<char>(kLineEndByte)) == std::string::npos,
               "line end byte left in an archived line");
    FUZZ_CHECK(line[0] != '\1', "control line %zu archived", i);
    // The first archived line is exempt and may begin with SEEN-BY:. A line shorter than 8
    // characters is compared as far as it goes.
    FUZZ_CHECK(i == 0 || line.compare(0, 8, "SEEN-BY:") != 0, "routing line %zu archived", i);
  }
  // The second pass sees just the bytes the first one kept, and must keep them all.
  std::vector<uint8_t> again(text.begin(), text.begin() + static_cast<long>(length));
  FUZZ_CHECK(archived_text(again.data(), again.size()) == length, "archiving twice changes it");
}

void check_trim_fill(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> data = raw;
  trim_fill(data.data(), data.size());
  // The expected end is worked out from `raw` with the high bit ignored, so 0xA0 counts as a space
  // (32) and 0x8D as a carriage return (13).
  size_t end = data.size();
  while (end > 0 && (raw[end - 1] & 0x7F) <= 32) --end;
  FUZZ_CHECK(std::equal(raw.begin(), raw.begin() + static_cast<long>(end), data.begin()),
             "trim_fill changed the text in front of the fill");
  FUZZ_CHECK(std::all_of(data.begin() + static_cast<long>(end), data.end(),
                         [](uint8_t b) { return b == 0; }),
             "fill left behind the text");
}

void check_archive_run(const std::vector<uint8_t>& block, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> message = block;
  message.insert(message.end(), text.begin(), text.end());
  // Rounds up to whole records with spaces: one text byte behind the 128-byte block makes 129
  // bytes, padded to 256.
  message.resize((message.size() + kRecordSize - 1) / kRecordSize * kRecordSize, ' ');

  FuzzHost host;
  host.mem.add_file("/bbs/TENNISM.DEF", message);
  Reporter report(host.console, host.clock);
  report.refresh_time();
  MsgIndex index;
  // The message starts the file and fills it, so its block count is the file's. The count must fit
  // in an int16_t, at most 32767 records.
  MsgIndexEntry entry{0, 0, static_cast<int16_t>(message.size() / kRecordSize),
                      0, 0, MsgFate::kTooOld};
  FUZZ_CHECK(index.allocate(host.alloc) && index.append(host.alloc, entry), "index");
  auto msg_file = opened(host.mem, "/bbs/TENNISM.DEF", OpenMode::kRead);
  FUZZ_CHECK(archive_removed_messages("/BBS/TENNISM.DEF", index, *msg_file, host.platform, report)
                 .complete,
             "archive not complete: %s", host.console.output().c_str());

  // Trimming covers the header block too: with no text, blanks at the block's end are cleared
  // before the heading is built from it.
  std::vector<uint8_t> copy = message;
  trim_fill(copy.data(), copy.size());
  const size_t length = archived_text(copy.data() + kRecordSize, copy.size() - kRecordSize);
  // dos_text goes over the joined text, so title, separator and heading get DOS line ends as well
  // as the message.
  const std::string expected =
      dos_text(archive_title("TENNIS", report.local_now()) + archive_separator() +
               archive_heading(copy.data()) +
               std::string(reinterpret_cast<const char*>(copy.data() + kRecordSize), length));
  // The run was given /BBS in capitals, so this lookup relies on both spellings naming one
  // directory.
  const auto archive = host.mem.contents("/bbs/TENNISM.004");
  FUZZ_CHECK(std::string(archive.begin(), archive.end()) == expected,
             "archive of %zu bytes, %zu expected", archive.size(), expected.size());
}

}  // namespace
}  // namespace pelkaro

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkaro;
  // An input under 128 bytes gives a block filled up with spaces and an empty text.
  const size_t head = std::min<size_t>(size, kRecordSize);
  std::vector<uint8_t> block(data, data + head);
  block.resize(kRecordSize, ' ');
  const std::vector<uint8_t> text(data + head, data + size);

  const std::string heading = archive_heading(block.data());
  // The parts add up to 126 bytes, a width that must hold whatever bytes the block contains.
  FUZZ_CHECK(heading.size() == 7 + 8 + 2 + 8 + 7 + 31 + 7 + 22 + 7 + 25 + 2, "heading of %zu bytes",
             heading.size());
  FUZZ_CHECK(heading.find('\0') == std::string::npos, "NUL in the heading");
  check_text_transform(text);
  check_trim_fill(text);
  check_archive_run(block, text);
  return 0;
}
