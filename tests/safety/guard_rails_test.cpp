// The real program run as a sysop runs it from cron: standard input from a
// file or /dev/null, standard output and standard error to files, so never a
// terminal. One row per guard rail: the exit code, the line the run prints
// (a failure's on standard error only, any other on standard output) and,
// where the run is refused, that no file changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/case_names.h"
#include "support/disk_files.h"
#include "support/scratch_directory.h"
#include "support/spawn_program.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;

std::string read_text(const fs::path& path) {
  Bytes bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct Output {
  int code = -1;
  std::string out;
  std::string err;
};

// A conference in a fresh directory: {bbs}/TENNISM.DEF with 1200 messages
// dated up to 120 days back (more than the 999 a count limit keeps), and
// {bbs}/TENNISU.DEF with 60 users.
class Conference {
 public:
  Conference() {
    root_ = scratch_.path;
    bbs_ = root_ / "bbs";
    fs::create_directories(bbs_);
    SampleMessageFile shape;
    shape.messages = 1200;
    shape.now_seconds = test_now();
    messages_ = make_sample_message_file(shape);
    write_bytes(bbs_ / "TENNISM.DEF", messages_);
    std::time_t now = static_cast<std::time_t>(shape.now_seconds);
    std::tm tm = {};
    localtime_r(&now, &tm);
    write_bytes(bbs_ / "TENNISU.DEF",
                make_sample_users_file(3, 100, 60, 1200,
                                       day_number(tm.tm_year, tm.tm_mon + 1, tm.tm_mday)));
  }

  const fs::path& bbs() const { return bbs_; }
  const Bytes& messages() const { return messages_; }
  // {bbs} in an argument becomes the conference's directory.
  std::string expand(std::string text) const {
    for (size_t at; (at = text.find("{bbs}")) != std::string::npos;) {
      text.replace(at, 5, bbs_.string());
    }
    for (size_t at; (at = text.find("{BBS}")) != std::string::npos;) {
      text.replace(at, 5, upper(bbs_.string()));
    }
    return text;
  }

  Tree files() const {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(bbs_)) {
      if (entry.is_regular_file()) tree[entry.path().string()] = read_bytes(entry.path());
    }
    return tree;
  }

  // Runs the program with `args`, standard input from `input` (none:
  // /dev/null), standard output and standard error into files.
  Output run(const std::vector<std::string>& args, const std::optional<std::string>& input) const {
    std::vector<std::string> argv_text = {PELKARO_BINARY};
    for (const std::string& a : args) argv_text.push_back(expand(a));
    const fs::path in = root_ / "stdin.txt", out = root_ / "stdout.txt", err = root_ / "stderr.txt";
    if (input) write_bytes(in, Bytes(input->begin(), input->end()));
    Output result;
    const std::vector<std::string> env = child_environment(fixed_clock());
    const pid_t pid = spawn_program(argv_text, input ? in.string() : "/dev/null", out.string(),
                                    err.string(), &env);
    if (pid < 0) return result;
    // A run that hangs (in open, on a FIFO) is killed after 20 seconds.
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms > 20000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10000);
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
  }

 private:
  ScratchDirectory scratch_;  // root_, removed with everything in it
  fs::path root_;
  fs::path bbs_;
  Bytes messages_;
};

constexpr const char* kNeedsNumber = "a whole number from -32768 to 32767 is needed.";

struct Rail {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> input;  // standard input; none: /dev/null
  int code;
  // A line the run prints ({bbs} and {BBS} expanded): on standard error when
  // it begins with "! ", else on standard output.
  std::string line;
  // Standard error exactly; kSameAsLine: `line`, whole.
  std::string err;
  bool refused = false;  // no file may change
};
const std::string kSameAsLine = "=line";
const std::string kKeepOldNumbers =
    "! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep the "
    "old numbers.\n";

std::string bad_value(const std::string& value, const std::string& word) {
  // Counts of days and messages start at 1; the security level of -xu does not.
  const char* needed = word == "-XU" ? kNeedsNumber : "a whole number from 1 to 32767 is needed.";
  return "! Bad value \"" + value + "\" for switch \"" + word + "\": " + needed + "\n";
}

const std::vector<Rail>& rails() {
  static const std::vector<Rail> table = {
      // Values checked before anything is opened.
      {"km_a_word",
       {"-m", "{bbs}/TENNISM.DEF", "-km", "sixty"},
       {},
       2,
       bad_value("sixty", "-KM"),
       kSameAsLine,
       true},
      {"mm_past_16_bits",
       {"-m", "{bbs}/TENNISM.DEF", "-mm", "40000"},
       {},
       2,
       bad_value("40000", "-MM"),
       kSameAsLine,
       true},
      {"ku_past_16_bits",
       {"-m", "{bbs}/TENNISM.DEF", "-u", "{bbs}/TENNISU.DEF", "-ku", "40000"},
       {},
       2,
       bad_value("40000", "-KU"),
       kSameAsLine,
       true},
      {"digits_then_letters",
       {"-m", "{bbs}/TENNISM.DEF", "-km", "12abc"},
       {},
       2,
       bad_value("12abc", "-KM"),
       kSameAsLine,
       true},
      {"exponent",
       {"-m", "{bbs}/TENNISM.DEF", "-xu", "1e3", "-km", "60"},
       {},
       2,
       bad_value("1e3", "-XU"),
       kSameAsLine,
       true},
      {"empty_number",
       {"-m", "{bbs}/TENNISM.DEF", "-km", ""},
       {},
       2,
       bad_value("", "-KM"),
       kSameAsLine,
       true},
      {"one_past_the_top",
       {"-m", "{bbs}/TENNISM.DEF", "-km", "32768"},
       {},
       2,
       bad_value("32768", "-KM"),
       kSameAsLine,
       true},
      {"one_past_the_bottom",
       {"-m", "{bbs}/TENNISM.DEF", "-km", "-32769"},
       {},
       2,
       bad_value("-32769", "-KM"),
       kSameAsLine,
       true},
      {"wraps_to_1_in_16_bits",
       {"-m", "{bbs}/TENNISM.DEF", "-mm", "65537"},
       {},
       2,
       bad_value("65537", "-MM"),
       kSameAsLine,
       true},
      {"refused_before_the_log_opens",
       {"-l", "{bbs}/PELKARO.LOG", "-m", "{bbs}/TENNISM.DEF", "-km", "sixty"},
       {},
       2,
       bad_value("sixty", "-KM"),
       kSameAsLine,
       true},
      {"empty_work_directory",
       {"-m", "{bbs}/TENNISM.DEF", "-r", "-w", ""},
       {},
       2,
       "! Bad value \"\" for switch \"-W\": a directory name is needed.\n",
       kSameAsLine,
       true},
      {"empty_message_file",
       {"-m", "", "-r"},
       {},
       2,
       "! Bad value \"\" for switch \"-M\": a file name is needed.\n",
       kSameAsLine,
       true},
      {"empty_users_file",
       {"-m", "{bbs}/TENNISM.DEF", "-u", "", "-ku", "90"},
       {},
       2,
       "! Bad value \"\" for switch \"-U\": a file name is needed.\n",
       kSameAsLine,
       true},
      {"empty_log",
       {"-l", "", "-m", "{bbs}/TENNISM.DEF", "-r"},
       {},
       2,
       "! Bad value \"\" for switch \"-L\": a file name is needed.\n",
       kSameAsLine,
       true},
      // Values in range keep their meaning.
      {"tab_and_plus", {"-m", "{bbs}/TENNISM.DEF", "-km", "\t+12"}, {}, 0, "  Msgs: ", ""},
      {"leading_blank", {"-m", "{bbs}/TENNISM.DEF", "-km", " 7"}, {}, 0, "  Msgs: ", ""},
      {"minus_zero",
       {"-m", "{bbs}/TENNISM.DEF", "-u", "{bbs}/TENNISU.DEF", "-xu", "-0", "-ku", "90"},
       {},
       0,
       "  Usrs: ",
       ""},
      {"the_top",
       {"-m", "{bbs}/TENNISM.DEF", "-km", "32767", "-mm", "32767"},
       {},
       0,
       "  Msgs: 00000 deleted",
       ""},
      // Words that are no option.
      // A typo runs nothing: a mistyped -ku would renumber without the users.
      {"a_typo_is_refused_and_nothing_runs",
       {"-m", "{bbs}/TENNISM.DEF", "-km", "60", "-r", "-u", "{bbs}/TENNISU.DEF", "-kuu", "5"},
       {},
       2,
       "! -kuu is no option: nothing done (pelkaro -h lists the options).\n",
       kSameAsLine,
       true},
      // Help and version.
      {"help", {"--help"}, {}, 0, "Usage: pelkaro [OPTION]...\n", "", true},
      {"h", {"-h"}, {}, 0, "Usage: pelkaro [OPTION]...\n", "", true},
      {"question_mark",
       {"-?", "-m", "{bbs}/TENNISM.DEF", "-r"},
       {},
       0,
       "Usage: pelkaro [OPTION]...\n",
       "",
       true},
      {"version", {"--version"}, {}, 0, "PELKARO v2.01\n", "", true},
      // The repair.
      {"fix_on_a_healthy_file_removes_nothing_by_count",
       {"-m", "{bbs}/TENNISM.DEF", "-fix"},
       "3\n10\n",
       0,
       "  Msgs: 00000 deleted, ",
       kKeepOldNumbers},
      {"fix_names_the_node_range_it_accepts",
       {"-m", "{bbs}/TENNISM.DEF", "-fix"},
       "3\n10\n",
       0,
       "  How many copies of ZOLB share this msg file (1...3)  : ",
       kKeepOldNumbers},
      {"fix_logs_what_it_wrote",
       {"-m", "{bbs}/TENNISM.DEF", "-fix"},
       "3\n10\n",
       0,
       "* Repaired HEADER and NODE records of {BBS}/TENNISM.DEF: 3 nodes, security level 10, "
       "first message at record 5, ",
       kKeepOldNumbers},
      {"fix_with_its_input_ended",
       {"-m", "{bbs}/TENNISM.DEF", "-fix"},
       "",
       3,
       "! Input ended before an answer, nothing repaired.\n",
       kSameAsLine,
       true},
      {"fix_with_one_answer",
       {"-m", "{bbs}/TENNISM.DEF", "-fix"},
       "3\n",
       3,
       "! Input ended before an answer, nothing repaired.\n",
       kSameAsLine,
       true},
      // Runs that did not do what was asked.
      {"message_file_missing",
       {"-m", "{bbs}/NOPE.DEF", "-km", "60"},
       {},
       3,
       "! Error opening {bbs}/NOPE.DEF: No such file or directory.\n",
       kSameAsLine,
       true},
      {"users_file_missing",
       {"-m", "{bbs}/TENNISM.DEF", "-u", "{bbs}/NOPE.DEF", "-ku", "90"},
       {},
       3,
       "! Error opening {bbs}/NOPE.DEF: No such file or directory.\n",
       kSameAsLine,
       true},
      {"user_pass_without_its_message_file",
       {"-m", "{bbs}/NOPE.DEF", "-u", "{bbs}/TENNISU.DEF", "-ku", "90"},
       {},
       3,
       "! Error opening {bbs}/NOPE.DEF: No such file or directory.\n",
       kSameAsLine,
       true},
      {"temporary_name_too_long",
       {"-m", "{bbs}/" + std::string(260, 'N') + ".DEF", "-km", "60"},
       {},
       3,
       "! Temporary file name for {BBS}/" + std::string(260, 'N') +
           ".DEF is too long: the message phase does not run.\n",
       kSameAsLine,
       true},
      {"temporary_file_cannot_be_made",
       {"-m", "{bbs}/TENNISM.DEF", "-km", "60", "-w", "{bbs}/TENNISM.DEF"},
       {},
       3,
       "! Error opening temporary MESSAGES file {bbs}/TENNISM.DEF/PELKARO.$$M: Not a directory.\n",
       kSameAsLine,
       true},
      // A log that cannot be had: told once, the run goes on, exit code 3.
      {"log_on_a_device",
       {"-l", "/dev/full", "-m", "{bbs}/TENNISM.DEF", "-km", "60"},
       {},
       3,
       "!Cannot open logfile /dev/full: not a regular file.\n",
       kSameAsLine},
      // A renumbering without the users.
      {"renumbered_without_a_user_pass",
       {"-m", "{bbs}/TENNISM.DEF", "-r", "-q", "-mm", "32767"},
       {},
       0,
       kKeepOldNumbers,
       kSameAsLine},
  };
  return table;
}

class GuardRails : public testing::TestWithParam<Rail> {};
void PrintTo(const Rail& rail, std::ostream* os) {
  *os << rail.name;
}

TEST_P(GuardRails, SayWhatIsWrongAndTouchNothingWhenRefused) {
  const Rail& rail = GetParam();
  Conference c;
  const Tree before = c.files();
  const Output got = c.run(rail.args, rail.input);
  const std::string line = c.expand(rail.line);
  EXPECT_EQ(got.code, rail.code) << got.out << got.err;
  const bool alert = !line.empty() && line[0] == '!';
  EXPECT_NE((alert ? got.err : got.out).find(line), std::string::npos) << got.out << got.err;
  EXPECT_EQ(got.err, rail.err == kSameAsLine ? line : c.expand(rail.err));
  // The '!' lines go to standard error only.
  EXPECT_EQ(got.out.find("\n!"), std::string::npos) << got.out;
  // Off a terminal the console carries whole lines: no overwritten progress.
  EXPECT_EQ(got.out.find('\r'), std::string::npos) << got.out;
  EXPECT_EQ(got.out.find('\x1b'), std::string::npos) << got.out;
  if (rail.refused) {
    EXPECT_EQ(c.files(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, GuardRails, testing::ValuesIn(rails()), RowName());

// What stands at a data file's name on the real disk.
TEST(OnTheRealDisk, AFifoGivenAsTheMessageFileIsRefusedWithoutWaiting) {
  Conference c;
  ASSERT_EQ(mkfifo((c.bbs() / "FIFO.DEF").c_str(), 0600), 0);
  const Output got = c.run({"-m", "{bbs}/FIFO.DEF", "-km", "60"}, std::nullopt);
  EXPECT_EQ(got.code, 3) << "-1 means it hung and was killed";
  EXPECT_EQ(got.err, c.expand("! Error opening {bbs}/FIFO.DEF: not a regular file.\n"));
}

TEST(OnTheRealDisk, ARunAsRootLeavesTheBoardItsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "only a run as root can give a file away";
  Conference c;
  for (const char* name : {"TENNISM.DEF", "TENNISU.DEF"}) {
    ASSERT_EQ(chown((c.bbs() / name).c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod((c.bbs() / name).c_str(), 0660), 0);
  }
  const Output got =
      c.run({"-m", "{bbs}/TENNISM.DEF", "-km", "60", "-r", "-u", "{bbs}/TENNISU.DEF", "-ku", "90"},
            std::nullopt);
  ASSERT_EQ(got.code, 0) << got.err;
  for (const char* name : {"TENNISM.DEF", "TENNISU.DEF"}) {
    struct stat st;
    ASSERT_EQ(stat((c.bbs() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u) << name;
    EXPECT_EQ(st.st_gid, 1000u) << name;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
  }
}

TEST(OnTheRealDisk, AMessageFileThatIsALinkStaysALink) {
  Conference c;
  fs::create_directories(c.bbs() / "real");
  fs::rename(c.bbs() / "TENNISM.DEF", c.bbs() / "real" / "TENNISM.DEF");
  fs::create_symlink(c.bbs() / "real" / "TENNISM.DEF", c.bbs() / "TENNISM.DEF");
  const Output got = c.run({"-m", "{bbs}/TENNISM.DEF", "-km", "60"}, std::nullopt);
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(fs::is_symlink(c.bbs() / "TENNISM.DEF"));
  EXPECT_LT(fs::file_size(c.bbs() / "real" / "TENNISM.DEF"), c.messages().size());
  for (const auto& entry : fs::recursive_directory_iterator(c.bbs())) {
    EXPECT_EQ(entry.path().filename().string().find('$'), std::string::npos) << entry.path();
  }
}

// A nightly cron line: no terminal anywhere, standard input from /dev/null,
// -q, and standard output thrown away. A run that went well leaves standard
// error empty; one that did not leaves exactly its failures there.
TEST(CronRun, StandardErrorHoldsExactlyTheFailures) {
  Conference c;
  const std::vector<std::string> nightly = {"-q",
                                            "-l",
                                            "{bbs}/PELKARO.LOG",
                                            "-m",
                                            "{bbs}/TENNISM.DEF",
                                            "-km",
                                            "60",
                                            "-mm",
                                            "200",
                                            "-r",
                                            "-s",
                                            "-u",
                                            "{bbs}/TENNISU.DEF",
                                            "-ku",
                                            "90",
                                            "-xu",
                                            "10"};
  const Output good = c.run(nightly, std::nullopt);
  EXPECT_EQ(good.code, 0) << good.out;
  EXPECT_EQ(good.err, "");

  fs::remove(c.bbs() / "TENNISU.DEF");
  const Output bad = c.run(nightly, std::nullopt);
  EXPECT_EQ(bad.code, 3);
  EXPECT_EQ(bad.err, c.expand("! Error opening {bbs}/TENNISU.DEF: No such file or directory.\n"));
  // The renumbered message file waited for the users and was dropped with them.
  EXPECT_NE(read_text(c.bbs() / "PELKARO.LOG").find("! "), std::string::npos);
}

}  // namespace
}  // namespace pelkaro
