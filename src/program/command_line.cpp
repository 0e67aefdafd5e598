#include "program/command_line.h"

#include <cstdint>

#include "base/sixteen_bit.h"

namespace pelkaro {
namespace {

// The option words, in the order they are tried.
enum class Word { kM, kKM, kMM, kR, kS, kPIP, kFIX, kU, kKU, kXU, kQ, kL, kW, kNone };
const char* const kWords[] = {"-M", "-KM", "-MM", "-R", "-S", "-PIP", "-FIX",
                              "-U", "-KU", "-XU", "-Q", "-L", "-W"};

std::string upper_cased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

Word word_of(const std::string& upper) {
  for (int i = 0; i < static_cast<int>(Word::kNone); ++i) {
    if (upper == kWords[i]) return static_cast<Word>(i);
  }
  return Word::kNone;
}

bool takes_value(Word w) {
  switch (w) {
    case Word::kM:
    case Word::kKM:
    case Word::kMM:
    case Word::kU:
    case Word::kKU:
    case Word::kXU:
    case Word::kL:
    case Word::kW:
      return true;
    default:
      return false;
  }
}

void open_log(FileSystem& fs, Reporter& report, const std::string& name) {
  auto file = fs.open(name, OpenMode::kAppend);
  if (!file) {
    report.close_log();
    report.show("\n!Cannot open logfile.\n");
    return;
  }
  report.open_log(std::move(file));
  report.report("Begin PELKARO v2.01", false, LogLevel::kRun);
}

std::string without_trailing_separator(std::string dir) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

}  // namespace

int16_t option_number(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint32_t value = 0;  // kept modulo 65536 as the digits come
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = (value * 10 + static_cast<uint32_t>(text[at] - '0')) & 0xFFFF;
    ++at;
  }
  if (negative) value = (0x10000 - value) & 0xFFFF;
  return wrap16(static_cast<int32_t>(value));
}

CommandLine parse_command_line(const std::vector<std::string>& args, FileSystem& fs,
                               Reporter& report) {
  CommandLine line;
  RunOptions& o = line.options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string word = upper_cased(args[i]);
    const Word w = word_of(word);
    if (w == Word::kNone) continue;
    std::string value;
    if (takes_value(w)) {
      if (i + 1 >= args.size()) {
        report.show("Bad argument for switch \"" + word + "\"\n, please perform RTFM\n");
        line.complete = false;
        return line;
      }
      value = args[++i];
    }
    switch (w) {
      case Word::kM:
        o.msg_file_name = upper_cased(value);
        break;
      case Word::kKM:
        o.max_msg_age = option_number(value);
        o.msg_phase_wanted = true;
        break;
      case Word::kMM:
        o.max_msgs = option_number(value);
        o.msg_phase_wanted = true;
        break;
      case Word::kR:
        o.renumber = true;
        break;
      case Word::kS:
        o.save_old = true;
        break;
      case Word::kPIP:
        o.pack_in_place = true;
        break;
      case Word::kFIX:
        o.fix = true;
        break;
      case Word::kU:
        o.user_file_name = upper_cased(value);
        break;
      case Word::kKU:
        o.max_idle_days = option_number(value);
        o.user_phase_wanted = true;
        break;
      case Word::kXU:
        o.exempt_level = option_number(value);
        break;
      case Word::kQ:
        o.quiet = true;
        break;
      case Word::kL:
        open_log(fs, report, value);
        break;
      case Word::kW:
        o.work_dir = upper_cased(without_trailing_separator(value));
        o.work_dir_given = true;
        break;
      case Word::kNone:
        break;
    }
  }
  return line;
}

}  // namespace pelkaro
