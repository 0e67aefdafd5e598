// A real run that renumbers and remaps the users (-r -s -u -ku), killed at
// each step of its two placements: before the first rename, between the
// renames, after the second. Before the next run the board does what boards
// do between cron runs: it posts a message, registers a user, or nothing.
// The next run (the same command line) must never lose the message or the
// user, must never leave renumbered messages beside users whose last-read
// pointers did not follow without an Alert line and exit code 3, and -check
// afterwards must say what that run said. A dry run before it must say what
// it would do and change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "msgfile/decimal_field.h"
#include "msgfile/header.h"
#include "msgfile/records.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/case_names.h"
#include "support/disk_files.h"
#include "support/msg_file_builder.h"
#include "support/program_trials.h"
#include "support/scratch_directory.h"
#include "support/spawn_program.h"
#include "support/user_file_builder.h"
#include "testing/mem_file_system.h"
#include "testing/opened.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kSubject = "POSTED AFTER THE CRASH";
constexpr const char* kNewUser = "NEW AFTER THE CRASH";

struct Root : ScratchDirectory {
  Root() { fs::create_directories(path / "bbs"); }
  fs::path bbs(const char* name) const { return path / "bbs" / name; }
  // The names and sizes only: the tree with a file too large to read.
  std::map<std::string, uintmax_t> tree_sizes() const {
    std::map<std::string, uintmax_t> all;
    for (const auto& e : fs::directory_iterator(path / "bbs")) {
      all[e.path().filename().string()] = fs::file_size(e.path());
    }
    return all;
  }
  std::map<std::string, Bytes> tree() const {
    std::map<std::string, Bytes> all;
    for (const auto& e : fs::directory_iterator(path / "bbs")) {
      all[e.path().filename().string()] = read_bytes(e.path());
    }
    return all;
  }
};

std::string today_mmddyy() {
  const std::time_t now = static_cast<std::time_t>(test_now());
  std::tm tm = {};
  localtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%y", &tm);
  return text;
}

// 40 messages, some killed and some old, and 30 users in 45 slots.
struct Conference {
  Conference() {
    const int64_t now = test_now();
    SampleMessageFile shape;
    shape.seed = 17;
    shape.messages = 40;
    shape.max_age_days = 120;
    shape.now_seconds = now;
    messages = make_sample_message_file(shape);
    int16_t highest = 1;
    for (int16_t n : sample_message_numbers(messages)) highest = std::max(highest, n);
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm = {};
    localtime_r(&t, &tm);
    users = make_sample_users_file(17, 45, 30, highest,
                                   day_number(tm.tm_year, tm.tm_mon + 1, tm.tm_mday));
  }
  // The files as the board left them an hour ago, so that any later write
  // of the board shows in their modification times.
  void lay_out(const Root& root) const {
    for (const auto& [name, bytes] :
         {std::pair{"TENNISM.DEF", &messages}, std::pair{"TENNISU.DEF", &users}}) {
      write_bytes(root.bbs(name), *bytes);
      const std::time_t hour_ago = std::time(nullptr) - 3600;
      const struct timespec times[2] = {{hour_ago, 0}, {hour_ago, 0}};
      utimensat(AT_FDCWD, root.bbs(name).c_str(), times, 0);
    }
  }
  Bytes messages;
  Bytes users;
};

struct Outcome {
  int code = -1;  // the exit code; -1 when killed
  bool killed = false;
  std::string console;
};

// The stop of a run at a named step: the rename to a file's name, before or
// right after it is done.
struct Stop {
  const char* path_end;
  bool after;
};

Outcome run(const Root& root, std::vector<std::string> args, const Stop* stop = nullptr) {
  std::vector<std::string> argv = {PELKARO_BINARY};
  for (std::string& a : args) {
    if (a.rfind("bbs/", 0) == 0) a = (root.path / a).string();
    argv.push_back(a);
  }
  std::vector<std::string> env = child_environment(fixed_clock());
  if (stop) {
    env.push_back("PELKARO_FAULT_CALL=rename");
    env.push_back(std::string("PELKARO_FAULT_PATH=") + stop->path_end);
    env.push_back("PELKARO_FAULT_AT=1");
    env.push_back(std::string("PELKARO_FAULT_MODE=") + (stop->after ? "kill_after" : "kill"));
  }
  const fs::path out = root.path / "console.txt";
  Outcome o;
  const pid_t pid = spawn_program(argv, "/dev/null", out.string(), out.string(), &env);
  if (pid < 0) return o;
  int status = 0;
  waitpid(pid, &status, 0);
  o.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes text = read_bytes(out);
  o.console.assign(text.begin(), text.end());
  fs::remove(out);
  return o;
}

const std::vector<std::string> kCronLine = {"-m", "bbs/TENNISM.DEF", "-km", "60", "-r", "-s",
                                            "-u", "bbs/TENNISU.DEF", "-ku", "90"};

std::vector<std::string> with(std::vector<std::string> line, const std::string& more) {
  line.push_back(more);
  return line;
}

// The board posts a message in place, as it does: a header block and a text
// block at the next free record, the HEADER record moved on.
void post_message(const fs::path& path) {
  MemFileSystem mem;
  mem.add_file("/m", read_bytes(path));
  std::unique_ptr<File> file = opened(mem, "/m", OpenMode::kReadWrite);
  LoadedHeader loaded = load_header_record(*file);
  ASSERT_EQ(loaded.status, LoadedHeader::Status::kLoaded);
  HeaderValues values = loaded.values;
  Record header = message_header(values.highest_msg_number + 1, today_mmddyy(), 2, true);
  std::memcpy(header.data() + kSubjectAt, kSubject, std::strlen(kSubject));
  const Record text = text_record("Hello after the crash\xE3");
  file->seek(record_offset(values.next_free_record));
  file->write(header.data(), header.size());
  file->write(text.data(), text.size());
  values.highest_msg_number += 1;
  values.next_free_record += 2;
  values.last_record = static_cast<int16_t>(whole_records(file->size()));
  store_header_record(*file, values);
  ASSERT_TRUE(file->ok());
  write_bytes(path, mem.contents("/m"));
}

// The board registers a user at the slot its name's lookup ends at.
void register_user(const fs::path& path) {
  Bytes users = read_bytes(path);
  const UserRecord rec = user_record(kNewUser, 5, today_mmddyy(), 0);
  const std::optional<int16_t> slot = lookup_slot(users, rec);
  ASSERT_TRUE(slot.has_value());
  std::copy(rec.begin(), rec.end(), users.begin() + (*slot - 1) * kUserRecordSize);
  write_bytes(path, users);
}

bool holds_text(const Bytes& file, const std::string& text) {
  return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

// The users' last-read pointers by name, the board's new user left out.
std::map<std::string, int16_t> pointers(const Bytes& users) {
  std::map<std::string, int16_t> by_name;
  for (size_t at = 0; at + kUserRecordSize <= users.size(); at += kUserRecordSize) {
    const uint8_t* rec = users.data() + at;
    if (slot_state(rec) != SlotState::kUser) continue;
    const std::string name(reinterpret_cast<const char*>(rec), kUserNameLength);
    if (name.rfind(kNewUser, 0) == 0) continue;
    by_name[name] = last_msg_read(rec);
  }
  return by_name;
}

// The message numbers of the header blocks, the board's new message (known
// by its subject: a renumbering gives it another number) left out.
std::vector<int16_t> numbers(const Bytes& msgs) {
  std::vector<int16_t> found;
  const int32_t last = static_cast<int32_t>(whole_records(static_cast<int64_t>(msgs.size())));
  Record rec;
  for (int32_t r = 2; r <= last;) {
    std::memcpy(rec.data(), msgs.data() + record_offset(r), kRecordSize);
    const std::optional<int16_t> blocks = chain_block_count(rec, r, last);
    if (!blocks) {
      ++r;
      continue;
    }
    if (std::memcmp(rec.data() + kSubjectAt, kSubject, std::strlen(kSubject)) != 0) {
      found.push_back(read_decimal_field(rec, kMsgNumberField).value_or(0));
    }
    r += *blocks;
  }
  return found;
}

enum class Point { kBeforeFirstRename, kBetweenRenames, kAfterSecondRename };
enum class Board { kNothing, kPostsMessage, kRegistersUser };

struct KillCase {
  const char* name;
  Point point;
  Board board;
  int next_code;             // the next run's exit code
  const char* changed;       // the file the next run names as changed since, or none
  bool msgs_new, users_new;  // the renumbered messages, the remapped users afterwards
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

const KillCase kCases[] = {
    {"before_nothing", Point::kBeforeFirstRename, Board::kNothing, 0, nullptr, true, true},
    {"before_posts", Point::kBeforeFirstRename, Board::kPostsMessage, 3, "TENNISM.DEF", false,
     false},
    {"before_registers", Point::kBeforeFirstRename, Board::kRegistersUser, 3, "TENNISU.DEF", false,
     false},
    {"between_nothing", Point::kBetweenRenames, Board::kNothing, 0, nullptr, true, true},
    // The message went into the renumbered file: the users file follows it.
    {"between_posts", Point::kBetweenRenames, Board::kPostsMessage, 0, nullptr, true, true},
    // Placing the remapped users would lose the new one: the sysop decides.
    {"between_registers", Point::kBetweenRenames, Board::kRegistersUser, 3, "TENNISU.DEF", true,
     false},
    {"after_nothing", Point::kAfterSecondRename, Board::kNothing, 0, nullptr, true, true},
    {"after_posts", Point::kAfterSecondRename, Board::kPostsMessage, 0, nullptr, true, true},
    {"after_registers", Point::kAfterSecondRename, Board::kRegistersUser, 0, nullptr, true, true},
};

class PlacementKill : public testing::TestWithParam<KillCase> {
 protected:
  static void SetUpTestSuite() {
    Root root;
    conference_ = new Conference;
    conference_->lay_out(root);
    ASSERT_EQ(run(root, kCronLine).code, 0);
    clean_msgs_ = read_bytes(root.bbs("TENNISM.DEF"));
    clean_users_ = read_bytes(root.bbs("TENNISU.DEF"));
    ASSERT_NE(numbers(clean_msgs_), numbers(conference_->messages));
    ASSERT_NE(pointers(clean_users_), pointers(conference_->users));
  }
  static void TearDownTestSuite() { delete conference_; }

  static Conference* conference_;
  static Bytes clean_msgs_, clean_users_;
};

Conference* PlacementKill::conference_ = nullptr;
Bytes PlacementKill::clean_msgs_, PlacementKill::clean_users_;

TEST_P(PlacementKill, TheNextRunLosesNothingAndNeverLeavesTheFilesApartUnsaid) {
  const KillCase& c = GetParam();
  Root root;
  conference_->lay_out(root);
  const Stop stops[] = {{"/TENNISM.DEF", false}, {"/TENNISU.DEF", false}, {"/TENNISU.DEF", true}};
  const Outcome killed = run(root, kCronLine, &stops[static_cast<int>(c.point)]);
  ASSERT_TRUE(killed.killed) << killed.console;
  ASSERT_TRUE(fs::exists(root.bbs("TENNISM.$$I")));
  ASSERT_EQ(read_bytes(root.bbs("TENNISM.DEF")) == clean_msgs_,
            c.point != Point::kBeforeFirstRename);
  ASSERT_EQ(read_bytes(root.bbs("TENNISU.DEF")) == clean_users_,
            c.point == Point::kAfterSecondRename);

  if (c.board == Board::kPostsMessage) {
    const Bytes before = read_bytes(root.bbs("TENNISM.DEF"));
    post_message(root.bbs("TENNISM.DEF"));
    ASSERT_EQ(sample_message_numbers(read_bytes(root.bbs("TENNISM.DEF"))).size(),
              sample_message_numbers(before).size() + 1);
  }
  if (c.board == Board::kRegistersUser) register_user(root.bbs("TENNISU.DEF"));

  // A dry run first: what it would do, and not one byte changed.
  const auto tree = root.tree();
  const Outcome dry = run(root, with(kCronLine, "-n"));
  EXPECT_EQ(dry.code, c.next_code) << dry.console;
  if (c.changed) {
    EXPECT_NE(dry.console.find(std::string("! Would refuse: ")), std::string::npos) << dry.console;
    EXPECT_NE(dry.console.find(std::string(c.changed) + " changed since an earlier run"),
              std::string::npos)
        << dry.console;
  } else if (c.point == Point::kAfterSecondRename) {
    // Both placements done: the record is removed without a word, as a run
    // whose deletion of it a power loss undid leaves it.
    EXPECT_EQ(dry.console.find("placement"), std::string::npos) << dry.console;
  } else {
    EXPECT_NE(dry.console.find("* Would finish the placement of "), std::string::npos)
        << dry.console;
  }
  EXPECT_TRUE(root.tree() == tree) << "the dry run changed a file";

  const Outcome next = run(root, kCronLine);
  EXPECT_EQ(next.code, c.next_code) << next.console;
  const Bytes msgs = read_bytes(root.bbs("TENNISM.DEF"));
  const Bytes users = read_bytes(root.bbs("TENNISU.DEF"));
  if (c.board == Board::kPostsMessage) {
    EXPECT_TRUE(holds_text(msgs, kSubject)) << "the board's message is lost";
  }
  if (c.board == Board::kRegistersUser) {
    EXPECT_TRUE(holds_text(users, kNewUser)) << "the board's user is lost";
  }
  const std::vector<int16_t> msg_numbers = numbers(msgs);
  const bool msgs_new = msg_numbers == numbers(clean_msgs_);
  EXPECT_TRUE(msgs_new || msg_numbers == numbers(conference_->messages))
      << testing::PrintToString(msg_numbers);
  const bool users_new = pointers(users) == pointers(clean_users_);
  EXPECT_TRUE(users_new || pointers(users) == pointers(conference_->users));
  EXPECT_EQ(msgs_new, c.msgs_new);
  EXPECT_EQ(users_new, c.users_new);
  if (msgs_new != users_new) {
    EXPECT_EQ(next.code, 3);
    EXPECT_NE(next.console.find("\n! "), std::string::npos) << next.console;
  }
  if (c.changed) {
    EXPECT_NE(next.console.find(std::string(c.changed) + " changed since an earlier run left its "
                                                         "placements unfinished"),
              std::string::npos)
        << next.console;
    EXPECT_NE(next.console.find("the sysop must decide"), std::string::npos) << next.console;
    EXPECT_TRUE(fs::exists(root.bbs("TENNISM.$$I")));
  } else {
    EXPECT_EQ(next.console.find("* Finished the placement of ") != std::string::npos,
              c.point != Point::kAfterSecondRename)
        << next.console;
    for (const auto& [name, bytes] : root.tree()) {
      EXPECT_EQ(name.find('$'), std::string::npos) << "left behind: " << name;
    }
  }

  // -check says what the run said.
  const Outcome check = run(root, {"-check", "-m", "bbs/TENNISM.DEF", "-u", "bbs/TENNISU.DEF"});
  if (c.changed) {
    EXPECT_EQ(check.code, 4) << check.console;
    EXPECT_NE(check.console.find(std::string(c.changed) + " changed since an earlier run left its "
                                                          "placements unfinished"),
              std::string::npos)
        << check.console;
    EXPECT_NE(check.console.find("the next run places nothing and the sysop must decide"),
              std::string::npos)
        << check.console;
  } else {
    EXPECT_EQ(check.code, 0) << check.console;
    EXPECT_EQ(check.console.find("placements unfinished"), std::string::npos) << check.console;
  }
}

// A record of 2 GB (sparse: it costs the disk nothing) is refused by its
// length, without a byte of it read: the run stays under a memory limit far
// below it, and so does every later run.
TEST(PlacementRecordOnDisk, AHugeRecordIsRefusedUnreadUnderAMemoryLimit) {
  Root root;
  Conference().lay_out(root);
  const fs::path record = root.bbs("TENNISM.$$I");
  { std::ofstream(record.string()).put('P'); }
  fs::resize_file(record, int64_t{2} << 30);
  const auto before = root.tree_sizes();
  // The sanitizer reserves more than any limit would let it.
  const std::string limit = PELKARO_UNDER_ASAN ? "" : "ulimit -v 65536; ";
  for (int run_no = 0; run_no < 2; ++run_no) {
    std::vector<std::string> line = {"/bin/sh", "-c", limit + "exec \"$0\" \"$@\"", PELKARO_BINARY};
    for (const std::string& a : kCronLine) {
      line.push_back(a.rfind("bbs/", 0) == 0 ? (root.path / a).string() : a);
    }
    const fs::path out = root.path / "console.txt";
    const std::vector<std::string> env = child_environment(fixed_clock());
    const pid_t pid = spawn_program(line, "/dev/null", out.string(), out.string(), &env);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    const Bytes text = read_bytes(out);
    const std::string console(text.begin(), text.end());
    fs::remove(out);
    ASSERT_TRUE(WIFEXITED(status)) << console;
    EXPECT_EQ(WEXITSTATUS(status), 3) << console;
    EXPECT_NE(console.find("TENNISM.$$I is not trusted: it is 2147483648 bytes long, more than a "
                           "record can be; nothing placed or deleted"),
              std::string::npos)
        << console;
    EXPECT_EQ(root.tree_sizes(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(PointsAndBoard, PlacementKill, testing::ValuesIn(kCases), RowName());

}  // namespace
}  // namespace pelkaro
