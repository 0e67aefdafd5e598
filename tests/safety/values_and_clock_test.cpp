// The real program against values, clocks, names and logs that would lose a
// board's messages or users or write outside its conference: counts of 0 or
// less, a clock behind the messages, names that carry terminal controls or
// line ends, a log that is a data file, a FIFO, a device or someone else's
// link. One row each: the exit code, the line the run prints, and after it
// no file outside the conference changed and every message and user that
// should stay is still there. Every run's clock starts at the tests' fixed
// noon, the instant the fixtures are dated from: a row's "today" holds past
// midnight.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sample_conference.h"
#include "support/case_names.h"
#include "support/disk_files.h"
#include "support/msg_file_builder.h"
#include "support/scratch_directory.h"
#include "support/spawn_program.h"
#include "support/user_file_builder.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string two(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

std::tm local_day(int days_from_now) {
  const std::time_t t =
      static_cast<std::time_t>(test_now()) + static_cast<std::time_t>(days_from_now) * 86400;
  std::tm tm = {};
  localtime_r(&t, &tm);
  return tm;
}

// A date as the files store it, mm-dd-yy, some days from now.
std::string stored_date(int days_from_now) {
  const std::tm tm = local_day(days_from_now);
  return two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) + "-" + two(tm.tm_year % 100);
}

// The clock's date as the program shows it, and the day of the year that
// names its archive.
struct Today {
  std::string date;  // mm-dd-yyyy
  std::string yday;  // three digits
};
Today today() {
  const std::tm tm = local_day(0);
  const std::string yday = std::to_string(tm.tm_yday);
  return {two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) + "-" + std::to_string(tm.tm_year + 1900),
          std::string(3 - yday.size(), '0') + yday};
}

struct Output {
  int code = -1;  // -1: killed because it hung
  std::string out;
  std::string err;
};

// A board on the real disk: {bbs} holds the conference, {outside} a file of
// someone else's that no run may touch. The messages 1 to 4 (a few days
// old) and the users ANNA, BERT and CORA (on yesterday) must survive every
// run; a row adds what it needs.
class Board {
 public:
  Board() {
    root_ = scratch_.path;
    bbs_ = root_ / "bbs";
    outside_ = root_ / "outside";
    fs::create_directories(bbs_);
    fs::create_directories(outside_);
    write_bytes(outside_ / "VICTIM", Bytes{'k', 'e', 'e', 'p', '\n'});
    for (int n = 1; n <= 4; ++n) msgs.push_back({n, stored_date(-n)});
    for (const char* name : {"ANNA", "BERT", "CORA"})
      users.push_back(user_record(name, 10, stored_date(-1)));
    keep_msgs = {1, 2, 3, 4};
    keep_users = {"ANNA", "BERT", "CORA"};
  }

  // Writes the conference as `msgs` and `users` say.
  void write() {
    MsgFileBuilder b(1);
    for (const auto& [number, date] : msgs) b.add_message(number, date);
    for (const auto& [record_of_msg, subject] : subjects) {
      b.patch_record(record_of_msg, kSubjectAt, subject);
    }
    write_bytes(bbs_ / "TENNISM.DEF", b.bytes());
    write_bytes(bbs_ / "TENNISU.DEF", placed_users_file(users, 16));
  }

  std::string expand(std::string text, const Today& day) const {
    const std::pair<std::string, std::string> words[] = {{"{bbs}", bbs_.string()},
                                                         {"{BBS}", upper(bbs_.string())},
                                                         {"{outside}", outside_.string()},
                                                         {"{today}", day.date},
                                                         {"{yday}", day.yday}};
    for (const auto& [word, value] : words) {
      for (size_t at; (at = text.find(word)) != std::string::npos;)
        text.replace(at, word.size(), value);
    }
    return text;
  }

  // Every regular file under the board, by its path.
  Tree files() const {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      std::error_code error;
      if (entry.is_regular_file(error) && !entry.is_symlink()) {
        tree[entry.path().string()] = read_bytes(entry.path());
      }
    }
    return tree;
  }
  Tree files_outside() const {
    Tree tree = files();
    for (auto it = tree.begin(); it != tree.end();) {
      it = it->first.rfind(outside_.string(), 0) == 0 ? std::next(it) : tree.erase(it);
    }
    return tree;
  }

  Output run(const std::vector<std::string>& args, const Today& day) const {
    std::vector<std::string> argv = {PELKARO_BINARY};
    for (const std::string& a : args) argv.push_back(expand(a, day));
    const fs::path out = root_ / "stdout.txt", err = root_ / "stderr.txt";
    Output result;
    const std::vector<std::string> env = child_environment(fixed_clock());
    const pid_t pid = spawn_program(argv, "/dev/null", out.string(), err.string(), &env);
    if (pid < 0) return result;
    // A run that hangs (in the open of a FIFO) is killed after 20 seconds.
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms > 20000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
      }
      usleep(10000);
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = text_of(read_bytes(out));
    result.err = text_of(read_bytes(err));
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  std::vector<int> msg_numbers() const {
    std::vector<int> numbers;
    for (int16_t n : sample_message_numbers(read_bytes(bbs_ / "TENNISM.DEF"))) numbers.push_back(n);
    return numbers;
  }
  std::set<std::string> user_names() const {
    std::set<std::string> names;
    const Bytes file = read_bytes(bbs_ / "TENNISU.DEF");
    for (size_t at = 0; at + kUserRecordSize <= file.size(); at += kUserRecordSize) {
      const uint8_t* rec = file.data() + at;
      if (slot_state(rec) != SlotState::kUser) continue;
      std::string name(reinterpret_cast<const char*>(rec), kUserNameLength);
      names.insert(name.substr(0, name.find_last_not_of(' ') + 1));
    }
    return names;
  }

  const fs::path& bbs() const { return bbs_; }
  const fs::path& outside() const { return outside_; }

  std::vector<std::pair<int, std::string>> msgs;      // number, date
  std::vector<std::pair<int, std::string>> subjects;  // record of a message, its subject
  std::vector<UserRecord> users;
  std::vector<int> keep_msgs;
  std::set<std::string> keep_users;

 private:
  static std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
  ScratchDirectory scratch_;  // root_, removed with everything in it
  fs::path root_, bbs_, outside_;
};

enum class After {
  kAllAsTheyWere,   // every file as it was, and no file made (nothing was opened)
  kDataAsTheyWere,  // every file as it was but the log
  kOnlyWhatMustGo,  // the run did its work: what must stay stayed
};

struct Row {
  const char* name;
  std::function<void(Board&)> setup;  // before the conference is written
  std::vector<std::string> args;
  int code;
  std::string line;  // on standard output ({bbs}, {BBS}, {outside}, {today}, {yday} expanded)
  std::string err;   // standard error exactly
  After after;
  bool needs_root = false;  // only root can give a link away
  std::function<void(const Board&, const Output&)> also = nullptr;
};

const char* const kM[] = {"-m", "{bbs}/TENNISM.DEF"};
std::vector<std::string> line_of(std::initializer_list<std::string> words) {
  std::vector<std::string> args(std::begin(kM), std::end(kM));
  args.insert(args.end(), words);
  return args;
}

std::string bad_count(const std::string& value, const std::string& word) {
  return "! Bad value \"" + value + "\" for switch \"" + word +
         "\": a whole number from 1 to 32767 is needed.\n";
}
std::string bad_log(const std::string& value, const std::string& what) {
  return "! Bad value \"" + value + "\" for switch \"-L\": a file other than " + what +
         " is needed.\n";
}

// Every line of a log has the layout of a report line (mark, blank, day,
// month, time, PKRO), or is the empty line after the closing line.
void expect_only_report_lines(const std::string& log) {
  static const std::regex layout(R"([!*+: ] \d\d [A-Z][a-z][a-z] \d\d:\d\d:\d\d PKRO .*)");
  size_t at = 0;
  for (size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = log.substr(at, end - at);
    EXPECT_TRUE(line.empty() || std::regex_match(line, layout)) << line;
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
  }
  EXPECT_EQ(at, log.size()) << "the log ends in CR LF";
}

void add_future_msgs(Board& b, int count) {
  // 2070, whichever day this test runs on: after today for the next 40 years.
  for (int i = 0; i < count; ++i)
    b.msgs.push_back({100 + i, "0" + std::to_string(i % 9 + 1) + "-15-70"});
}

void a_link(const fs::path& at, const fs::path& target, uid_t owner) {
  fs::create_symlink(target, at);
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Counts of 0 or less: refused before anything is opened, the log included.
      {"km_zero", nullptr, line_of({"-km", "0", "-l", "{bbs}/PELKARO.LOG"}), 2,
       bad_count("0", "-KM"), bad_count("0", "-KM"), After::kAllAsTheyWere},
      {"km_minus_one", nullptr, line_of({"-l", "{bbs}/PELKARO.LOG", "-km", "-1"}), 2,
       bad_count("-1", "-KM"), bad_count("-1", "-KM"), After::kAllAsTheyWere},
      {"mm_minus_three", nullptr, line_of({"-mm", "-3", "-r"}), 2, bad_count("-3", "-MM"),
       bad_count("-3", "-MM"), After::kAllAsTheyWere},
      {"ku_zero", nullptr, line_of({"-u", "{bbs}/TENNISU.DEF", "-ku", "0"}), 2,
       bad_count("0", "-KU"), bad_count("0", "-KU"), After::kAllAsTheyWere},
      {"ku_minus_zero", nullptr, line_of({"-u", "{bbs}/TENNISU.DEF", "-ku", "-0"}), 2,
       bad_count("-0", "-KU"), bad_count("-0", "-KU"), After::kAllAsTheyWere},
      {"mm_with_letters_behind", nullptr, line_of({"-mm", "5x"}), 2, bad_count("5x", "-MM"),
       bad_count("5x", "-MM"), After::kAllAsTheyWere},
      {"xu_keeps_negative_levels", nullptr,
       line_of({"-u", "{bbs}/TENNISU.DEF", "-ku", "30", "-xu", "-5"}), 0,
       "  Usrs: 00000 deleted, 00003 active (0003 exempt, 0000 locked).\n", "",
       After::kOnlyWhatMustGo},

      // A clock behind the messages.
      {"most_msgs_dated_after_today", [](Board& b) { add_future_msgs(b, 5); },
       line_of({"-km", "60", "-r", "-s", "-u", "{bbs}/TENNISU.DEF", "-ku", "30", "-l",
                "{bbs}/PELKARO.LOG"}),
       3,
       "! The clock looks wrong: today is {today} and 5 of 9 msgs are dated after it; "
       "{BBS}/TENNISM.DEF left as it was (set the clock, then run again).\n",
       "! The clock looks wrong: today is {today} and 5 of 9 msgs are dated after it; "
       "{BBS}/TENNISM.DEF left as it was (set the clock, then run again).\n"
       "! {BBS}/TENNISU.DEF left as it was: the message file was not rewritten.\n",
       After::kDataAsTheyWere},
      {"a_few_msgs_dated_after_today", [](Board& b) { add_future_msgs(b, 2); },
       line_of({"-km", "60", "-r", "-u", "{bbs}/TENNISU.DEF", "-ku", "30"}), 0,
       "! Removing 2 msgs dated after today ({today}), the newest dated 02-15-70.\n",
       "! Removing 2 msgs dated after today ({today}), the newest dated 02-15-70.\n",
       After::kOnlyWhatMustGo},
      {"the_default_count_is_named",
       [](Board& b) {
         for (int n = 5; n <= 1001; ++n) b.msgs.push_back({n, stored_date(-1)});
         b.keep_msgs.clear();
         for (int n = 3; n <= 1001; ++n) b.keep_msgs.push_back(n);
       },
       line_of({"-km", "60", "-q"}), 0,
       "! 2 msgs removed by count (00001 to 00002): no -mm given, so the default -mm 999 "
       "applied.\n",
       "! 2 msgs removed by count (00001 to 00002): no -mm given, so the default -mm 999 "
       "applied.\n",
       After::kOnlyWhatMustGo},

      // Names, subjects and paths with control bytes.
      {"a_users_name_forges_no_log_line",
       [](Board& b) {
         b.users.push_back(user_record("EVE\r\n+ 01 Jan 00:00:00 PKRO \x1b[H", 10, "01-01-90"));
       },
       line_of({"-u", "{bbs}/TENNISU.DEF", "-ku", "30", "-l", "{bbs}/PELKARO.LOG"}), 0,
       "  EVE??+ 01 Jan 00:00:00 PKRO ?[H deleted, last on at 01-01-90.\n", "",
       After::kOnlyWhatMustGo, false,
       [](const Board& b, const Output&) {
         const std::string log = text_of(read_bytes(b.bbs() / "PELKARO.LOG"));
         expect_only_report_lines(log);
         EXPECT_NE(log.find(" PKRO EVE??+ 01 Jan 00:00:00 PKRO ?[H deleted, last on at "
                            "01-01-90.\r\n"),
                   std::string::npos)
             << log;
       }},
      {"a_subject_in_the_dry_run",
       [](Board& b) {
         b.msgs.push_back({100, "01-01-90"});
         b.subjects.push_back({7, "\x1b[31mRED\x1b[0m"});  // msg 100: record 7
       },
       line_of({"-km", "60", "-n"}), 0, "?[31mRED?[0m", "", After::kAllAsTheyWere},
      {"a_message_file_name",
       nullptr,
       {"-m", "{bbs}/NO\x1b[2JPE.DEF", "-km", "60"},
       3,
       "! Error opening {bbs}/NO?[2JPE.DEF: No such file or directory.\n",
       "! Error opening {bbs}/NO?[2JPE.DEF: No such file or directory.\n",
       After::kAllAsTheyWere},
      {"a_log_name", nullptr, line_of({"-km", "60", "-l", "{bbs}/none/\x1b]0;x\x07\r.LOG"}), 3,
       "!Cannot open logfile {bbs}/none/?]0;x??.LOG: No such file or directory.\n",
       "!Cannot open logfile {bbs}/none/?]0;x??.LOG: No such file or directory.\n",
       After::kAllAsTheyWere},

      // Logs that would write into a data file, hang the run or write elsewhere.
      {"log_is_the_message_file", nullptr,
       line_of({"-l", "{bbs}/TENNISM.DEF", "-pip", "-km", "60"}), 2,
       bad_log("{bbs}/TENNISM.DEF", "the message file"),
       bad_log("{bbs}/TENNISM.DEF", "the message file"), After::kAllAsTheyWere},
      {"log_is_a_link_to_the_message_file",
       [](Board& b) { fs::create_symlink("TENNISM.DEF", b.bbs() / "LOG.LNK"); },
       line_of({"-km", "60", "-l", "{bbs}/LOG.LNK"}), 2,
       bad_log("{bbs}/LOG.LNK", "the message file"), bad_log("{bbs}/LOG.LNK", "the message file"),
       After::kAllAsTheyWere},
      {"log_is_the_users_file", nullptr,
       line_of({"-u", "{bbs}/TENNISU.DEF", "-ku", "30", "-l", "{bbs}/TENNISU.DEF"}), 2,
       bad_log("{bbs}/TENNISU.DEF", "the users file"),
       bad_log("{bbs}/TENNISU.DEF", "the users file"), After::kAllAsTheyWere},
      {"log_is_todays_archive", nullptr, line_of({"-km", "60", "-s", "-l", "{bbs}/TENNISM.{yday}"}),
       2, bad_log("{bbs}/TENNISM.{yday}", "the archive"),
       bad_log("{bbs}/TENNISM.{yday}", "the archive"), After::kAllAsTheyWere},
      {"log_is_a_fifo",
       [](Board& b) { ASSERT_EQ(mkfifo((b.bbs() / "LOG.FIFO").c_str(), 0600), 0); },
       line_of({"-km", "60", "-l", "{bbs}/LOG.FIFO"}), 3,
       "!Cannot open logfile {bbs}/LOG.FIFO: not a regular file.\n",
       "!Cannot open logfile {bbs}/LOG.FIFO: not a regular file.\n", After::kAllAsTheyWere},
      {"log_is_a_device", nullptr, line_of({"-km", "60", "-l", "/dev/null"}), 3,
       "!Cannot open logfile /dev/null: not a regular file.\n",
       "!Cannot open logfile /dev/null: not a regular file.\n", After::kAllAsTheyWere},
      {"log_is_another_users_link",
       [](Board& b) { a_link(b.bbs() / "PELKARO.LOG", b.outside() / "VICTIM", 1000); },
       line_of({"-km", "60", "-l", "{bbs}/PELKARO.LOG"}), 3,
       "!Cannot open logfile {bbs}/PELKARO.LOG: a symbolic link that belongs to neither this "
       "run's user nor root.\n",
       "!Cannot open logfile {bbs}/PELKARO.LOG: a symbolic link that belongs to neither this "
       "run's user nor root.\n",
       After::kAllAsTheyWere, true},
      {"log_leads_through_another_users_link",
       [](Board& b) {
         a_link(b.bbs() / "B.LOG", b.outside() / "VICTIM", 1000);
         a_link(b.bbs() / "A.LOG", "B.LOG", 0);
       },
       line_of({"-km", "60", "-l", "{bbs}/A.LOG"}), 3,
       "!Cannot open logfile {bbs}/A.LOG: a symbolic link that belongs to neither this run's "
       "user nor root.\n",
       "!Cannot open logfile {bbs}/A.LOG: a symbolic link that belongs to neither this run's "
       "user nor root.\n",
       After::kAllAsTheyWere, true},
      {"log_is_the_runs_own_link",
       [](Board& b) {
         fs::create_directories(b.bbs() / "logs");
         a_link(b.bbs() / "PELKARO.LOG", "logs/REAL.LOG", geteuid());
       },
       line_of({"-km", "60", "-l", "{bbs}/PELKARO.LOG"}), 0, "  Msgs: 00000 deleted", "",
       After::kDataAsTheyWere, false,
       [](const Board& b, const Output&) {
         EXPECT_TRUE(fs::is_symlink(b.bbs() / "PELKARO.LOG"));
         const std::string log = text_of(read_bytes(b.bbs() / "logs" / "REAL.LOG"));
         EXPECT_NE(log.find(" PKRO Begin PELKARO v2.01\r\n"), std::string::npos) << log;
       }},
  };
  return table;
}

class ValuesAndClock : public testing::TestWithParam<Row> {};
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

TEST_P(ValuesAndClock, SayWhatIsWrongAndLoseNothing) {
  const Row& row = GetParam();
  if (row.needs_root && geteuid() != 0) GTEST_SKIP() << "only root can give a link away";
  Board b;
  if (row.setup) row.setup(b);
  if (testing::Test::HasFatalFailure()) return;
  b.write();
  const Tree before = b.files();
  const Today day = today();
  const Output got = b.run(row.args, day);
  ASSERT_NE(got.code, -1) << "the run hung and was killed";
  EXPECT_EQ(got.code, row.code) << got.out << got.err;
  // A '!' line is on standard error alone, every other line on standard output.
  const std::string line = b.expand(row.line, day);
  const std::string& shown_in = line[0] == '!' ? got.err : got.out;
  EXPECT_NE(shown_in.find(line), std::string::npos) << got.out << got.err;
  EXPECT_EQ(got.err, b.expand(row.err, day));
  EXPECT_EQ(got.out.find_first_of("\r\x1b"), std::string::npos) << got.out;

  Tree outside_before;
  for (const auto& [path, bytes] : before) {
    if (path.rfind(b.outside().string(), 0) == 0) outside_before[path] = bytes;
  }
  EXPECT_EQ(b.files_outside(), outside_before) << "a file outside the conference changed";
  Tree after = b.files();
  switch (row.after) {
    case After::kAllAsTheyWere:
      EXPECT_EQ(after, before);
      break;
    case After::kDataAsTheyWere:
      for (auto it = after.begin(); it != after.end();) {
        it = it->first.find(".LOG") != std::string::npos ? after.erase(it) : std::next(it);
      }
      EXPECT_EQ(after, before);
      break;
    case After::kOnlyWhatMustGo:
      break;
  }
  const std::vector<int> numbers = b.msg_numbers();
  for (int n : b.keep_msgs) {
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << "msg " << n;
  }
  const std::set<std::string> names = b.user_names();
  for (const std::string& name : b.keep_users) EXPECT_EQ(names.count(name), 1u) << name;
  if (row.also) row.also(b, got);
}

INSTANTIATE_TEST_SUITE_P(Rows, ValuesAndClock, testing::ValuesIn(rows()), RowName());

}  // namespace
}  // namespace pelkaro
