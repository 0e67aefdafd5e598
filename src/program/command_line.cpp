#include "program/command_line.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/host_path.h"
#include "purge/archive.h"

namespace pelkaro {
namespace {

// The option words, in the order they are tried.
enum class Word {
  kM,
  kKM,
  kMM,
  kR,
  kS,
  kPIP,
  kFIX,
  kU,
  kKU,
  kXU,
  kQ,
  kL,
  kW,
  kN,
  kCheck,
  kReport,
  kBak,
  kUndo,
  kNone
};
const char* const kWords[] = {"-M",   "-KM", "-MM",    "-R",      "-S",   "-PIP",
                              "-FIX", "-U",  "-KU",    "-XU",     "-Q",   "-L",
                              "-W",   "-N",  "-CHECK", "-REPORT", "-BAK", "-UNDO"};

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

enum class ValueKind { kNone, kNumber, kName };

ValueKind value_kind(Word w) {
  switch (w) {
    case Word::kKM:
    case Word::kMM:
    case Word::kKU:
    case Word::kXU:
      return ValueKind::kNumber;
    case Word::kM:
    case Word::kU:
    case Word::kL:
    case Word::kW:
    case Word::kReport:
      return ValueKind::kName;
    default:
      return ValueKind::kNone;
  }
}

// One word of the command line with its value, if it takes one.
struct Token {
  Word word;
  std::string text;   // as typed
  std::string upper;  // upper-cased
  std::string value;
  bool missing_value = false;  // the last word, and it takes a value
};

std::vector<Token> tokens_of(const std::vector<std::string>& args) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < args.size(); ++i) {
    Token t{word_of(upper_cased(args[i])), args[i], upper_cased(args[i]), "", false};
    if (value_kind(t.word) != ValueKind::kNone) {
      if (i + 1 < args.size()) {
        t.value = args[++i];
      } else {
        t.missing_value = true;
      }
    }
    tokens.push_back(t);
  }
  return tokens;
}

// A count of days or of messages: 0 or less would empty the conference or
// the users file. The security level of -xu may be anything in 16 bits.
bool counts_from_one(Word w) {
  return w == Word::kKM || w == Word::kMM || w == Word::kKU;
}

// Whether the value of `t` does; when not, the value refused and what it
// must be.
Status bad_value(const Token& t) {
  if (t.missing_value) return Status();
  switch (value_kind(t.word)) {
    case ValueKind::kNumber: {
      const std::optional<int16_t> v = option_value(t.value);
      if (counts_from_one(t.word)) {
        if (v && *v >= 1) return Status();
        return Status::bad_argument(t.value, "a whole number from 1 to 32767");
      }
      if (v) return Status();
      return Status::bad_argument(t.value, "a whole number from -32768 to 32767");
    }
    case ValueKind::kName:
      if (!t.value.empty()) return Status();
      return Status::bad_argument(t.value, t.word == Word::kW ? "a directory name" : "a file name");
    case ValueKind::kNone:
      return Status();
  }
  return Status();
}

// The value of the last `word` on the line, upper-cased as a file name is.
std::optional<std::string> last_name(const std::vector<Token>& tokens, Word word) {
  std::optional<std::string> name;
  for (const Token& t : tokens) {
    if (t.word == word && !t.missing_value) name = upper_cased(t.value);
  }
  return name;
}

// A host path's directory with every link resolved, and its last part.
std::string resolved_name(FileSystem& fs, const std::string& path) {
  const std::string dir = fs.real_path(directory_of(path));
  const size_t slash = path.rfind('/');
  return dir + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// Whether the log at `log` and the data file at `data` (host paths) are one
// file: by identity when both exist, else by their resolved names.
bool one_file(FileSystem& fs, const std::string& log, const std::string& data) {
  const std::optional<FileIdentity> a = fs.identity(log), b = fs.identity(data);
  if (a && b) return a->same_file(*b);
  if (a || b) return false;
  return resolved_name(fs, log) == resolved_name(fs, data);
}

// The files of the run that no log and no report may be: the message file,
// the users file and, with -s, today's archive; a report is not the log
// either. Refused, with what the file must be, when `log` (the value of
// `word`) names one of them.
Status log_clash(const std::vector<Token>& tokens, Word word, const std::string& log,
                 FileSystem& fs, Reporter& report) {
  std::vector<std::pair<std::string, const char*>> taken;
  const std::optional<std::string> msg = last_name(tokens, Word::kM);
  const std::optional<std::string> users = last_name(tokens, Word::kU);
  if (msg) taken.push_back({*msg, "the message file"});
  if (users) taken.push_back({*users, "the users file"});
  const bool save_old =
      std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.word == Word::kS; });
  if (msg && save_old) {
    report.refresh_time();
    taken.push_back({archive_file_name(*msg, report.local_now().yday), "the archive"});
  }
  for (const auto& [name, what] : taken) {
    if (one_file(fs, log, resolve_existing(fs, name))) {
      return Status::bad_argument(log, std::string("a file other than ") + what);
    }
  }
  if (word != Word::kReport) return Status();
  for (const Token& t : tokens) {
    if (t.word == Word::kL && !t.missing_value && one_file(fs, log, t.value)) {
      return Status::bad_argument(log, "a file other than the log");
    }
  }
  return Status();
}

// The failure of the first word or value on the line that does not do,
// unsaid. A word that is no option is refused, not skipped: a mistyped -ku
// would otherwise renumber the messages without moving the users' pointers,
// and a mistyped -mm purge by the default count.
Failure refused_word(const std::vector<Token>& tokens, FileSystem& fs, Reporter& report) {
  for (const Token& t : tokens) {
    if (t.word == Word::kNone) {
      return Failure{FailedStep::kNoOption, Status::bad_argument(t.text, "no option"), t.text};
    }
    Status value = bad_value(t);
    if (value.ok() && (t.word == Word::kL || t.word == Word::kReport) && !t.missing_value) {
      value = log_clash(tokens, t.word, t.value, fs, report);
    }
    if (!value.ok()) return Failure{FailedStep::kBadValue, value, t.upper};
  }
  return Failure{};
}

std::string without_trailing_separator(std::string dir) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

// A word that names a file or a directory. The names of -m, -u and -w are
// kept upper-cased, and `report` learns the form typed; -l and -report keep
// the name as given, every -l in its turn.
void take_name(const Token& t, Reporter& report, CommandLine& line) {
  const std::string& value = t.value;
  RunOptions& o = line.options;
  switch (t.word) {
    case Word::kM:
      o.msg_file_name = upper_cased(value);
      report.name_typed_as(*o.msg_file_name, value);
      break;
    case Word::kU:
      o.user_file_name = upper_cased(value);
      report.name_typed_as(*o.user_file_name, value);
      break;
    case Word::kL:
      o.log_file_name = value;
      line.logs.push_back(value);
      break;
    case Word::kReport:
      o.report_file_name = value;
      break;
    case Word::kW:
      o.work_dir = upper_cased(without_trailing_separator(value));
      report.name_typed_as(o.work_dir, without_trailing_separator(value));
      o.work_dir_given = true;
      break;
    default:  // no name
      break;
  }
}

// A word that sets a number or a switch of the run.
void take_setting(const Token& t, RunOptions& o) {
  const std::string& value = t.value;
  switch (t.word) {
    case Word::kKM:
      o.max_msg_age = *option_value(value);
      o.msg_phase_wanted = true;
      break;
    case Word::kMM:
      o.max_msgs = *option_value(value);
      o.max_msgs_given = true;
      o.msg_phase_wanted = true;
      break;
    case Word::kKU:
      o.max_idle_days = *option_value(value);
      o.user_phase_wanted = true;
      break;
    case Word::kXU:
      o.exempt_level = *option_value(value);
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
    case Word::kQ:
      o.quiet = true;
      break;
    case Word::kN:
      o.dry_run = true;
      break;
    case Word::kCheck:
      o.check = true;
      break;
    case Word::kBak:
      o.keep_generation = true;
      break;
    case Word::kUndo:
      o.undo = true;
      break;
    default:  // a name, or a word refused by refused_word
      break;
  }
}

}  // namespace

Request requested(const std::vector<std::string>& args) {
  // Only words in the place of an option: "-m -h" names a message file.
  for (const Token& t : tokens_of(args)) {
    if (t.word != Word::kNone) continue;
    const std::string& upper = t.upper;
    if (upper == "-H" || upper == "-?" || upper == "--HELP") return Request::kHelp;
    if (upper == "--VERSION") return Request::kVersion;
  }
  return Request::kRun;
}

std::optional<std::string> report_file_named(const std::vector<std::string>& args) {
  std::optional<std::string> named;
  for (const Token& t : tokens_of(args)) {
    if (t.word == Word::kReport && !t.missing_value) named = t.value;
  }
  return named;
}

std::optional<int16_t> option_value(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  const size_t end = text.find_last_not_of(" \t") + 1;
  size_t at = begin;
  const bool negative = text[at] == '-';
  if (text[at] == '+' || text[at] == '-') ++at;
  if (at == end) return std::nullopt;
  int32_t value = 0;
  for (; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    if (value > 32768) return std::nullopt;  // past every value in range: stop here
  }
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int16_t>(value);
}

CommandLine parse_command_line(const std::vector<std::string>& args, FileSystem& fs,
                               Reporter& report) {
  CommandLine line;
  const std::vector<Token> tokens = tokens_of(args);
  line.failure = refused_word(tokens, fs, report);
  if (line.failure.failed()) return line;

  for (const Token& t : tokens) {
    if (t.missing_value) {
      line.failure =
          Failure{FailedStep::kMissingValue, Status::bad_argument(t.text, "no value"), t.upper};
      return line;
    }
    if (value_kind(t.word) == ValueKind::kName) {
      take_name(t, report, line);
    } else {
      take_setting(t, line.options);
    }
  }
  return line;
}

}  // namespace pelkaro
