#include "msgfile/repair.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/sixteen_bit.h"
#include "msgfile/chain_walk.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"
#include "platform/host_path.h"
#include "storage/safe_replace.h"

namespace pelkaro {
namespace {

constexpr const char* kNodeQuestion = "  How many copies of ZOLB share this msg file ";
constexpr const char* kLevelPrompt = "  Security level to join this conference (1...32000)   : ";
constexpr int kMaxNodeCount = 36;
constexpr int kMaxSecurityLevel = 32000;
constexpr int16_t kRepairedUserCount = 1;
constexpr int16_t kRepairedMsgLimit = 999;

// The NODE record the repair writes into every NODE slot (and, first, into
// record 1): 31 blanks, the node's idle status line, blanks to the end.
constexpr char kIdleNodeStatus[] = "-1 0 0 0 0 0 0 0    0 0 0I";
Record blank_node_record() {
  Record rec;
  rec.fill(' ');
  std::memcpy(rec.data() + kNodeStatusAt, kIdleNodeStatus, sizeof kIdleNodeStatus - 1);
  return rec;
}

FoundHeader found_header(File& file) {
  Record rec;
  file.seek(0);
  if (file.read(rec.data(), rec.size()) != rec.size()) return {};
  return {read_decimal_field(rec, kHighestMsgNumberField), read_decimal_field(rec, kUserCountField),
          read_decimal_field(rec, kFirstMsgRecordField),
          read_decimal_field(rec, kNextFreeRecordField), read_decimal_field(rec, kLastRecordField)};
}

// What the walk of the message chain found. `first` is 0 when no record of
// the file carries a chain.
struct ChainFacts {
  int32_t first = 0;
  int16_t highest = 1;
  int32_t next_free = 0;  // 32 bits: a chain can end just behind record 32767
};

// The records of the file, each read once. A short read of a whole record
// is a failure the file remembers.
class RepairRecords final : public RecordSource {
 public:
  explicit RepairRecords(File& file) : file_(file) {}
  bool read(int32_t n, Record& rec) override {
    file_.seek(record_offset(n));
    if (file_.read(rec.data(), rec.size()) != rec.size()) file_.fail("record cannot be read");
    return file_.ok();
  }

 private:
  File& file_;
};

// Takes the highest number and the end of the chain from each message; a
// break is passed over without a report: the message phase that follows
// scans the file again and reports the breaks it meets. Killed messages
// count like active ones.
class RepairVisitor final : public ChainVisitor {
 public:
  ChainFacts facts;

  bool message(const ChainMessage& msg) override {
    if (facts.first == 0) {
      facts.first = msg.at;
      facts.highest = msg.number().value_or(facts.highest);
    } else if (const std::optional<int16_t> number = msg.number();
               number && *number > facts.highest) {
      facts.highest = *number;
    }
    facts.next_free = msg.at + msg.blocks;
    return true;
  }
};

// The first message and the chain behind it: the walk starts at record 1,
// so that the search past a break finds the first message wherever it is,
// and runs to the file's last record.
ChainFacts find_chain(File& file, int32_t last_record) {
  RepairRecords records(file);
  RepairVisitor visitor;
  walk_chain(records, ChainBounds{1, last_record + 1, last_record}, visitor);
  return visitor.facts;
}

enum class Answer { kNumber, kNotANumber, kOutOfRange };

// Judges one typed line: blanks around it are allowed, anything else must be
// decimal digits, and the value is taken as typed, before any 16-bit reduction.
Answer judge_answer(const std::string& line, int most, int* value) {
  size_t begin = line.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return Answer::kNotANumber;
  size_t end = line.find_last_not_of(" \t\r") + 1;
  int64_t v = 0;
  for (size_t i = begin; i < end; ++i) {
    char c = line[i];
    if (c < '0' || c > '9') return Answer::kNotANumber;
    if (v <= kMaxSecurityLevel) v = v * 10 + (c - '0');  // past every range: stop growing
  }
  if (v < 1 || v > most) return Answer::kOutOfRange;
  *value = static_cast<int>(v);
  return Answer::kNumber;
}

// Prints `prompt` and reads lines until one is a number from 1 to `most`,
// giving a one-line reason before asking again. `why_most` explains a limit
// below the one the prompt names. Empty when the input ends first.
// The node prompt names the range that will be accepted, its colon kept in
// line with the level prompt's: "(1...36) : ", or "(1...3)  : " when the
// messages begin at record 5.
std::string node_prompt(int most) {
  std::string range = "(1..." + std::to_string(most) + ")";
  range.resize(std::max<size_t>(range.size(), 8), ' ');
  return kNodeQuestion + range + " : ";
}

std::optional<uint16_t> ask_number(Console& console, Progress& progress, const std::string& prompt,
                                   int most, const std::string& why_most) {
  for (;;) {
    progress.prompt(prompt);
    std::string line;
    if (!console.read_line(&line)) {
      progress.text("\n");  // the prompt's line is still open
      return std::nullopt;
    }
    int value = 0;
    Answer answer = judge_answer(line, most, &value);
    if (answer == Answer::kNumber) return static_cast<uint16_t>(value);
    std::string reason = answer == Answer::kNotANumber ? "Not a number" : "Out of range";
    progress.line_start();
    progress.text("  " + reason + "; answer 1 to " + std::to_string(most) + why_most + ".\n");
  }
}

// The result of a repair that stopped before any write, with its failure.
RepairResult not_repaired(FailedStep step, Status status, std::string detail = {}) {
  RepairResult result;
  result.failure = Failure{step, std::move(status), std::move(detail)};
  return result;
}

// Closes `file`, then says why nothing was repaired.
RepairResult refused(File& file, FailedStep step, Status status, std::string detail = {}) {
  file.close();
  return not_repaired(step, std::move(status), std::move(detail));
}

// What the repair learns of the file before it asks anything.
struct Survey {
  int32_t file_last = 0;  // the file's whole records
  ChainFacts chain;
  int most_nodes = kMaxNodeCount;  // NODE records fit only in front of the first message
  std::string why_most;            // why below kMaxNodeCount, for a reason given to the sysop
};

// The room for NODE records in front of the first message; the refusal
// when there is none.
std::optional<RepairResult> room_for_nodes(File& file, const std::string& name, Survey& s) {
  const int32_t first = s.chain.first;
  if (first == 0) return std::nullopt;
  if (first < 3) {
    return refused(file, FailedStep::kRepairNoRoomForANode,
                   Status::refused(name, "no room for a NODE record"), std::to_string(first));
  }
  if (first - 2 < s.most_nodes) {
    s.most_nodes = first - 2;
    s.why_most = ", the messages begin at record " + std::to_string(first);
  }
  return std::nullopt;
}

// The file's length and chain, then the room for NODE records; the refusal,
// with the file closed, when the file cannot be repaired.
std::optional<RepairResult> survey(File& file, const std::string& name, Survey& s) {
  const int64_t length = file.size();
  const int64_t records = whole_records(length);
  if (length >= 0 && records > kMaxRecords) {
    return refused(file, FailedStep::kRepairTooLarge,
                   Status::refused(name, "more than 32767 records"));
  }
  s.file_last = static_cast<int32_t>(std::max<int64_t>(records, 0));
  s.chain = find_chain(file, s.file_last);
  if (length < 0 || !file.ok()) {
    const std::string reason =
        file.status().reason();  // a length that cannot be had is recorded too
    return refused(file, FailedStep::kRepairRead, Status::io_error(name, reason));
  }
  if (s.chain.next_free > kMaxRecords) {
    return refused(file, FailedStep::kRepairChainRunsToTheEnd,
                   Status::refused(name, "no record left for the next free record"));
  }
  return room_for_nodes(file, name, s);
}

struct Answers {
  uint16_t node_count = 0;
  uint16_t level = 0;
};

// The number of nodes, then the security level; none when the input ends
// before both answers.
std::optional<Answers> ask_answers(Console& console, Progress& progress, const Survey& s) {
  const std::optional<uint16_t> node_count =
      ask_number(console, progress, node_prompt(s.most_nodes), s.most_nodes, s.why_most);
  if (!node_count) return std::nullopt;
  const std::optional<uint16_t> level =
      ask_number(console, progress, kLevelPrompt, kMaxSecurityLevel, "");
  if (!level) return std::nullopt;
  return Answers{*node_count, *level};
}

// What the repair writes, from the survey and the answers; `found` is the
// HEADER record it writes over.
RepairResult planned_repair(const Survey& s, const Answers& answers, const FoundHeader& found) {
  const int32_t first_msg_record = answers.node_count + 2;
  RepairResult result;
  result.node_count = answers.node_count;
  result.node_status = kIdleNodeStatus;
  result.found = found;
  result.join_security_level = static_cast<int16_t>(answers.level);
  result.header.highest_msg_number = s.chain.highest;
  result.header.user_count = kRepairedUserCount;
  result.header.first_msg_record = static_cast<int16_t>(first_msg_record);
  result.header.next_free_record =
      static_cast<int16_t>(std::max(s.chain.next_free, first_msg_record));
  result.header.last_record = static_cast<int16_t>(std::max(s.file_last, first_msg_record - 1));
  return result;
}

Record header_record(const RepairResult& r) {
  Record header;
  header.fill(' ');
  put_decimal_field(header, kHighestMsgNumberField, r.header.highest_msg_number);
  put_decimal_field(header, kUserCountField, r.header.user_count);
  put_decimal_field(header, kFirstMsgRecordField, r.header.first_msg_record);
  put_decimal_field(header, kNextFreeRecordField, r.header.next_free_record);
  put_decimal_field(header, kLastRecordField, r.header.last_record);
  put_decimal_field(header, kMsgLimitField, kRepairedMsgLimit);
  put_decimal_field(header, kNodeCountField, static_cast<int16_t>(r.node_count));
  write_le16(header.data() + kJoinSecurityLevelAt, r.join_security_level);
  return header;
}

// Record 1 and every NODE record get the blank NODE record first; record 1
// is then overwritten with the new HEADER record.
void write_records(File& file, const RepairResult& r) {
  const Record node = blank_node_record();
  file.seek(0);
  for (int i = 0; i <= r.node_count; ++i) file.write(node.data(), node.size());
  const Record header = header_record(r);
  file.seek(0);
  file.write(header.data(), header.size());
}

}  // namespace

RepairResult repair_header_and_nodes(const std::optional<std::string>& msg_file_name,
                                     FileSystem& fs, Console& console, Reporter& report) {
  if (!msg_file_name) {
    return not_repaired(FailedStep::kRepairNoFileNamed,
                        Status::bad_argument("", "no message file given with -m"));
  }
  const std::string& name = *msg_file_name;
  report.report("Repairing HEADER and NODE reords of " + name, true, LogLevel::kDetail);

  std::unique_ptr<File> file;
  const Status opening = fs.open(resolve_existing(fs, name), OpenMode::kReadWrite, &file);
  if (!opening.ok()) {
    return not_repaired(FailedStep::kRepairOpen, Status::io_error(name, opening.reason()));
  }
  Survey s;
  if (std::optional<RepairResult> refusal = survey(*file, name, s)) return *refusal;
  const std::optional<Answers> answers = ask_answers(console, report.progress(), s);
  if (!answers) {
    return refused(*file, FailedStep::kRepairInputEnded,
                   Status::bad_argument(name, "the input ended before an answer"));
  }

  RepairResult result = planned_repair(s, *answers, found_header(*file));
  write_records(*file, result);
  const Status written = finish_written_file(*file);
  if (!written.ok()) {
    result.failure =
        Failure{FailedStep::kRepairWrite, Status::io_error(name, written.reason()), {}};
    return result;
  }
  report.report(format_report("Repaired HEADER and NODE records of %s: %d nodes, security level "
                              "%d, first message at record %d, next free record %d.",
                              name.c_str(), result.node_count, result.join_security_level,
                              result.header.first_msg_record, result.header.next_free_record),
                true, LogLevel::kRepair);
  return result;
}

}  // namespace pelkaro
