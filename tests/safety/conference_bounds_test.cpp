// Conferences that share a directory, and the files a run makes in it.
//
// Two conferences whose names have no extension, the way the usage screen
// names them: bbs.d/TENNIS with its users file bbs.d/TENNISU, and bbs.d/GOLF
// with bbs.d/GOLFU, in a directory whose own name holds a '.', inside a
// directory that holds a neighbour's file. The real program runs on one of
// them; each row gives the command line, its exit code and the line it
// prints, and afterwards:
//  - no file outside that conference changed, and nothing new stands outside
//    it (the other conference, the neighbour, the parent directory);
//  - no message was lost: a run that ended with 0 archived every message it
//    removed (-s), a run that did not left every file of the conference as
//    it was, its archive cut back;
//  - no user was lost: the users file as it was, or the run's summary line
//    accounts for every user.
// Where the board's files belong to the board's own user and the run is made
// by root, every file the run leaves is the board's, and the board's own run
// afterwards works.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "program/run_sequence.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/case_names.h"
#include "support/disk_files.h"
#include "support/scratch_directory.h"
#include "support/spawn_program.h"
#include "support/test_host.h"
#include "testing/forwarding_file_system.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;

// The board's own user: the run as root must leave it files it can use.
constexpr uid_t kBoardUser = 65534;
constexpr gid_t kBoardGroup = 65534;
constexpr const char* kDropPrivileges = "/usr/bin/setpriv";
constexpr int kUsersPerConference = 60;

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A child's environment with `extra`, its clock started at the tests' noon.
std::vector<std::string> clocked_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = fixed_clock();
  env.insert(env.end(), extra.begin(), extra.end());
  return child_environment(env);
}

std::tm local_now() {
  const std::time_t now = static_cast<std::time_t>(test_now());
  std::tm tm = {};
  localtime_r(&now, &tm);
  return tm;
}

// The archive extension of today: the day of the year in three digits.
std::string today_extension() {
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%03d", local_now().tm_yday);
  return ext;
}

// Messages in an archive: each one has its heading.
int archived_messages(const Bytes& archive) {
  const std::string text = text_of(archive);
  int count = 0;
  for (size_t at = 0; (at = text.find("\r\nDate: ", at)) != std::string::npos; ++at) ++count;
  return count;
}

struct Output {
  int code = -1;
  bool killed = false;
  std::string out;
};

class SharedDirectory {
 public:
  SharedDirectory() {
    root_ = scratch_.path;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    bbs_ = root_ / "bbs.d";
    lay_out();
  }

  // The starting files, afresh: both conferences and the neighbour's file.
  void lay_out() {
    fs::remove_all(bbs_);
    fs::create_directories(bbs_);
    add_conference("TENNIS", 7, 400);
    add_conference("GOLF", 9, 300);
    write_bytes(root_ / "NEIGHBOUR.TXT", Bytes{'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'});
  }

  // Hands the conference directory and every file in it to the board's user.
  void give_to_board() const {
    ASSERT_EQ(chown(bbs_.c_str(), kBoardUser, kBoardGroup), 0) << bbs_;
    for (const auto& entry : fs::directory_iterator(bbs_)) {
      ASSERT_EQ(chown(entry.path().c_str(), kBoardUser, kBoardGroup), 0) << entry.path();
    }
  }

  const fs::path& root() const { return root_; }
  const fs::path& bbs() const { return bbs_; }

  // Every file under the root, by path.
  Tree files() const {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file() && entry.path().parent_path() != root_ / "io") {
        tree[entry.path().string()] = read_bytes(entry.path());
      }
    }
    return tree;
  }

  // Whether `path` belongs to the conference `name`: its data files, their
  // archives and the files a run of it makes, all named after it.
  bool in_conference(const std::string& path, const std::string& name) const {
    const fs::path p(path);
    if (p.parent_path() != bbs_) return false;
    const std::string file = p.filename().string();
    return file == name || file == name + "U" || file.rfind(name + ".", 0) == 0 ||
           file.rfind(name + "U.", 0) == 0;
  }

  // {bbs} and {BBS} in an argument become the conference directory's path.
  std::string expand(std::string text) const {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{bbs}", bbs_.string()},
                                      {"{BBS}", upper(bbs_.string())}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  }

  // Runs the program with `args`, as root or as the board's user, with
  // `env` (none: this process's own without preloads or fault settings,
  // its clock started at the tests' noon).
  Output run(const std::vector<std::string>& args, bool as_board = false,
             const std::vector<std::string>* env = nullptr) const {
    const std::vector<std::string> clocked = child_environment(fixed_clock());
    if (env == nullptr) env = &clocked;
    std::vector<std::string> argv;
    if (as_board) {
      argv = {kDropPrivileges, "--reuid=" + std::to_string(kBoardUser),
              "--regid=" + std::to_string(kBoardGroup), "--clear-groups"};
    }
    argv.push_back(PELKARO_BINARY);
    for (const std::string& a : args) argv.push_back(expand(a));
    fs::create_directories(root_ / "io");
    const fs::path out = root_ / "io" / "stdout.txt";
    Output result;
    // Both streams in one file, in the order the lines were written.
    const pid_t pid = spawn_program(argv, "/dev/null", out.string(), out.string(), env);
    if (pid < 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    result.out = text_of(read_bytes(out));
    return result;
  }

 private:
  void add_conference(const std::string& name, uint32_t seed, int messages) {
    SampleMessageFile shape;
    shape.seed = seed;
    shape.messages = messages;
    shape.now_seconds = test_now();
    const Bytes msgs = make_sample_message_file(shape);
    int16_t highest = 1;
    for (int16_t n : sample_message_numbers(msgs)) highest = std::max(highest, n);
    const std::tm now = local_now();
    write_bytes(bbs_ / name, msgs);
    write_bytes(bbs_ / (name + "U"),
                make_sample_users_file(seed, 100, kUsersPerConference, highest,
                                       day_number(now.tm_year, now.tm_mon + 1, now.tm_mday)));
  }

  ScratchDirectory scratch_;  // root_, removed with everything in it
  fs::path root_;
  fs::path bbs_;
};

bool running_as_root() {
  return geteuid() == 0 && fs::exists(kDropPrivileges);
}

// The files in the conference directory that do not belong to the board's
// user, apart from the record of unfinished placements, whose owner is the
// record's own business.
std::vector<std::string> not_the_boards(const SharedDirectory& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.bbs())) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    const std::string file = entry.path().filename().string();
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".$$I") == 0) continue;
    if (st.st_uid != kBoardUser || st.st_gid != kBoardGroup) {
      found.push_back(file + " is " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid));
    }
  }
  return found;
}

// --- Setting up a row --------------------------------------------------------

void golf_archived_first(SharedDirectory& dir) {
  ASSERT_EQ(dir.run({"-m", "{bbs}/GOLF", "-km", "60", "-s"}).code, 0);
  ASSERT_TRUE(fs::exists(dir.bbs() / ("GOLF" + today_extension())));
}

void tennis_and_golf_archived_first(SharedDirectory& dir) {
  write_bytes(dir.bbs() / ("TENNIS" + today_extension()), Bytes{'e', 'a', 'r', 'l', 'y', '\r'});
  golf_archived_first(dir);
}

// A renumbering of TENNIS with its user pass, killed at the last changing
// call at which its record of the two placements still stands: it leaves
// that record, and what it placed or did not, for TENNIS's next run.
void tennis_killed_with_its_placements_unfinished(SharedDirectory& dir) {
  const std::vector<std::string> args = {"-m", "{bbs}/TENNIS",  "-km", "60", "-r",
                                         "-u", "{bbs}/TENNISU", "-ku", "90"};
  const fs::path report = dir.root() / "io" / "report.txt";
  fs::create_directories(dir.root() / "io");
  const std::vector<std::string> count =
      clocked_environment({"PELKARO_FAULT_REPORT=" + report.string()});
  ASSERT_EQ(dir.run(args, false, &count).code, 0);
  long calls = 0;
  std::ifstream(report) >> calls;
  ASSERT_GT(calls, 0) << "the preloaded library saw no changing call";
  for (long k = calls; k >= 1; --k) {
    dir.lay_out();
    const std::vector<std::string> kill =
        clocked_environment({"PELKARO_FAULT_MODE=kill", "PELKARO_FAULT_AT=" + std::to_string(k)});
    ASSERT_TRUE(dir.run(args, false, &kill).killed) << "call " << k;
    if (fs::exists(dir.bbs() / "TENNIS.$$I")) return;
  }
  FAIL() << "no killed run left its record of the placements";
}

// --- The table ---------------------------------------------------------------

struct Bound {
  const char* name;
  void (*setup)(SharedDirectory&);  // before the run; null: none
  std::vector<std::string> args;
  int code;
  std::string line;                  // on standard output ({bbs}, {BBS} expanded)
  std::string conference;            // the one the run works on: only its files may change
  std::vector<std::string> created;  // the files it leaves that were not there
  // The files belong to the board's user and the run is root's; then the
  // board's own run `then` ends with 0.
  bool board_owned = false;
  std::vector<std::string> then = {};
};

const std::string kTennisRun[] = {"-m", "{bbs}/TENNIS", "-km",           "60",  "-s",
                                  "-r", "-u",           "{bbs}/TENNISU", "-ku", "90"};

const std::vector<Bound>& bounds() {
  static const std::vector<Bound> table = {
      {"derived_names_stay_in_their_directory",
       nullptr,
       {std::begin(kTennisRun), std::end(kTennisRun)},
       0,
       "  Msgs: ",
       "TENNIS",
       {"TENNIS" + today_extension()}},
      {"a_failing_run_leaves_the_others_archive",
       golf_archived_first,
       {"-m", "{bbs}/TENNIS", "-km", "60", "-s", "-r", "-u", "{bbs}/NOUSERS", "-ku", "90"},
       3,
       "! Error opening {bbs}/NOUSERS: No such file or directory.\n",
       "TENNIS",
       {}},
      {"a_failing_run_cuts_its_own_archive_back_to_the_earlier_text",
       tennis_and_golf_archived_first,
       {"-m", "{bbs}/TENNIS", "-km", "60", "-s", "-r", "-u", "{bbs}/NOUSERS", "-ku", "90"},
       3,
       "! Error opening {bbs}/NOUSERS: No such file or directory.\n",
       "TENNIS",
       {}},
      {"another_conferences_unfinished_placements_are_not_this_runs",
       tennis_killed_with_its_placements_unfinished,
       {"-m", "{bbs}/GOLF", "-km", "60", "-s", "-r", "-u", "{bbs}/GOLFU", "-ku", "90"},
       0,
       "  Msgs: ",
       "GOLF",
       {"GOLF" + today_extension()}},
      {"the_archive_of_a_root_run_is_the_boards",
       nullptr,
       {"-m", "{bbs}/TENNIS", "-km", "60", "-s"},
       0,
       "  Msgs: ",
       "TENNIS",
       {"TENNIS" + today_extension()},
       true,
       {"-m", "{bbs}/TENNIS", "-km", "30", "-s"}},
      {"the_files_of_a_root_renumbering_are_the_boards",
       nullptr,
       {std::begin(kTennisRun), std::end(kTennisRun)},
       0,
       "  Usrs: ",
       "TENNIS",
       {"TENNIS" + today_extension()},
       true,
       {"-m", "{bbs}/TENNIS", "-km", "30", "-s", "-r", "-u", "{bbs}/TENNISU", "-ku", "60"}},
  };
  return table;
}

class ConferenceBounds : public testing::TestWithParam<Bound> {};

// Whatever a row's run did outside its conference: changed, gone or new files.
std::vector<std::string> outside_changes(const SharedDirectory& dir, const Bound& b,
                                         const Tree& before, const Tree& after) {
  std::vector<std::string> found;
  for (const auto& [path, bytes] : before) {
    if (dir.in_conference(path, b.conference)) continue;
    auto now = after.find(path);
    if (now == after.end())
      found.push_back(path + " is gone");
    else if (now->second != bytes)
      found.push_back(path + " changed");
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path)) continue;
    bool expected = false;
    for (const std::string& c : b.created) expected |= fs::path(path) == dir.bbs() / c;
    if (!expected) found.push_back(path + " is new");
  }
  return found;
}

TEST_P(ConferenceBounds, KeepsToItsConferenceAndLosesNothing) {
  const Bound& b = GetParam();
  if (b.board_owned && !running_as_root()) GTEST_SKIP() << "needs root and setpriv";
  SharedDirectory dir;
  if (b.setup) b.setup(dir);
  if (HasFatalFailure()) return;
  if (b.board_owned) dir.give_to_board();
  const Tree before = dir.files();

  const Output got = dir.run(b.args);

  EXPECT_EQ(got.code, b.code) << got.out;
  EXPECT_NE(got.out.find(dir.expand(b.line)), std::string::npos) << got.out;
  const Tree after = dir.files();
  EXPECT_EQ(outside_changes(dir, b, before, after), std::vector<std::string>{});

  const fs::path msgs = dir.bbs() / b.conference;
  const fs::path archive = dir.bbs() / (b.conference + today_extension());
  if (got.code != 0) {
    for (const auto& [path, bytes] : before) {
      if (dir.in_conference(path, b.conference)) {
        EXPECT_EQ(after.count(path) ? after.at(path) : Bytes{}, bytes) << path;
      }
    }
  } else {
    const auto archived_before =
        before.count(archive.string()) ? archived_messages(before.at(archive.string())) : 0;
    EXPECT_EQ(sample_active_count(before.at(msgs.string())),
              sample_active_count(after.at(msgs.string())) +
                  archived_messages(after.at(archive.string())) - archived_before)
        << "every removed message is in the archive";
  }
  int deleted = -1, active = -1;
  const size_t usrs = got.out.find("Usrs: ");
  if (usrs != std::string::npos &&
      std::sscanf(got.out.c_str() + usrs, "Usrs: %d deleted, %d active", &deleted, &active) == 2) {
    EXPECT_EQ(deleted + active, kUsersPerConference) << "every user is counted";
  }

  if (b.board_owned) {
    EXPECT_EQ(not_the_boards(dir), std::vector<std::string>{});
    const Output board = dir.run(b.then, true);
    EXPECT_EQ(board.code, 0) << board.out;
    EXPECT_EQ(board.out.find("Permission denied"), std::string::npos) << board.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConferenceBounds, testing::ValuesIn(bounds()), RowName());

// A run as root on the board's files, killed before each call by which it
// changes a file: whatever it leaves behind (archive, staged files, their
// copies) is the board's, and the board's own next run is never refused
// for want of permission.
TEST(ConferenceBoundsKilled, ARootRunKilledAnywhereLeavesTheBoardFilesItCanUse) {
  if (!running_as_root()) GTEST_SKIP() << "needs root and setpriv";
  SharedDirectory dir;
  const std::vector<std::string> args = {std::begin(kTennisRun), std::end(kTennisRun)};
  const fs::path report = dir.root() / "io" / "report.txt";
  fs::create_directories(dir.root() / "io");
  dir.give_to_board();
  const std::vector<std::string> count =
      clocked_environment({"PELKARO_FAULT_REPORT=" + report.string()});
  ASSERT_EQ(dir.run(args, false, &count).code, 0);
  long calls = 0;
  std::ifstream(report) >> calls;
  ASSERT_GT(calls, 0) << "the preloaded library saw no changing call";

  for (long k = 1; k <= calls; ++k) {
    SCOPED_TRACE(testing::Message() << "killed before call " << k << " of " << calls);
    dir.lay_out();
    dir.give_to_board();
    const std::vector<std::string> kill =
        clocked_environment({"PELKARO_FAULT_MODE=kill", "PELKARO_FAULT_AT=" + std::to_string(k)});
    ASSERT_TRUE(dir.run(args, false, &kill).killed);
    EXPECT_EQ(not_the_boards(dir), std::vector<std::string>{});
    const Output board = dir.run(args, true);
    EXPECT_NE(board.code, -1) << board.out;
    EXPECT_EQ(board.out.find("Permission denied"), std::string::npos) << board.out;
  }
}

// --- Another writer between the append and the cut-back ----------------------

// Passes every call on; when the run opens `path` while `victim` stands, it
// first appends `text` to `victim` (once), as another run or a sysop's editor
// would while this run works.
class AppendsOnOpen : public ForwardingFileSystem {
 public:
  AppendsOnOpen(FileSystem& inner, std::string path, std::string victim, std::string text)
      : ForwardingFileSystem(inner),
        inner_(inner),
        path_(std::move(path)),
        victim_(std::move(victim)),
        text_(std::move(text)) {}

  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    if (path == path_ && !done_ && inner_.exists(victim_)) {
      done_ = true;
      auto other = opened(inner_, victim_, OpenMode::kReadWrite);
      other->seek(other->size());
      other->write(text_.data(), text_.size());
    }
    return ForwardingFileSystem::open(path, mode, file);
  }

 private:
  FileSystem& inner_;
  std::string path_, victim_, text_;
  bool done_ = false;
};

TEST(ConferenceBoundsArchive, AnArchiveSomeoneAppendedToMeanwhileIsNotCutBack) {
  TestHost host;
  SampleMessageFile shape;
  shape.messages = 40;
  shape.now_seconds = 694612800;  // 5 January 1992, the host's clock
  host.mem.add_directory("/srv/bbs.d");
  host.mem.add_file("/srv/bbs.d/TENNIS", make_sample_message_file(shape));
  // The user pass, which fails, opens the users file after the archive is
  // written: there another writer adds its text to the archive.
  AppendsOnOpen hook(host.mem, "/srv/bbs.d/NOUSERS", "/srv/bbs.d/TENNIS.004", "+other");
  Platform platform{hook, host.console, host.clock, host.alloc};

  const int code = run_program(platform, {"-m", "/srv/bbs.d/TENNIS", "-km", "10", "-s", "-r", "-u",
                                          "/srv/bbs.d/NOUSERS", "-ku", "90"});

  EXPECT_EQ(code, 3);
  const std::string archive = host.file_text("/srv/bbs.d/TENNIS.004");
  EXPECT_GT(archived_messages(host.mem.contents("/srv/bbs.d/TENNIS.004")), 0);
  ASSERT_GE(archive.size(), 6u);
  EXPECT_EQ(archive.substr(archive.size() - 6), "+other");
  EXPECT_NE(host.console.output().find("! /SRV/BBS.D/TENNIS.004 is no longer the archive as this "
                                       "run left it: not cut back, the messages this run "
                                       "archived stay in it.\n"),
            std::string::npos)
      << host.console.output();
}

}  // namespace
}  // namespace pelkaro
