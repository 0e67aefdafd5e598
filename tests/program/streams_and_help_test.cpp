// The real program as a shell starts it, with each end of it on a file, on a
// pseudo-terminal, on "2>&1" or on a full disk: where the help, the '!' lines
// and everything else go, when a key is awaited, what a failure to write
// standard output ends with, and how the failures' lines name the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/case_names.h"
#include "support/disk_files.h"
#include "support/msg_file_builder.h"
#include "support/scratch_directory.h"
#include "support/spawn_program.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string read_text(const fs::path& path) {
  const Bytes bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Where the program's standard streams are.
enum class Ends {
  kFiles,          // input /dev/null, output and error each a file
  kJoined,         // output and error one file, as "2>&1" gives
  kFullDisk,       // output /dev/full, error a file
  kTerminal,       // input and output a terminal, error a file
  kTerminalInput,  // input a terminal, output and error files (a pipe's place)
  kClosedPipe,     // output a pipe nobody reads any more, error a file
};

struct Ran {
  int code = -1;  // -1: killed after it hung, or killed by a signal
  std::string out;
  std::string err;
};

// Waits for `pid` while reading what it writes to the terminal `master`;
// types `key` once `prompt` has shown. A child that has been silent for
// 20 seconds without ending is killed: it waits for a key nobody types.
Ran watch_terminal(pid_t pid, int master, const std::string& prompt,
                   const std::optional<char>& key) {
  using Clock = std::chrono::steady_clock;
  Ran ran;
  bool typed = false, ended = false;
  int status = 0;
  for (Clock::time_point last_output = Clock::now();;) {
    pollfd ready_fd{master, POLLIN, 0};
    const int ready = poll(&ready_fd, 1, 10);
    if (ready > 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        ran.out.append(buffer, static_cast<size_t>(got));
        last_output = Clock::now();
      } else if (ended) {
        break;  // every end of the terminal closed, all read
      } else {
        usleep(1000);  // the child has let go of the terminal and is ending
      }
    }
    if (key && !typed && ran.out.find(prompt) != std::string::npos) {
      typed = write(master, &*key, 1) == 1;
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (ended && ready == 0) break;
    if (!ended && Clock::now() - last_output > std::chrono::seconds(20)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return ran;
    }
  }
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// A conference in a fresh directory whose name has capitals, {dir}/Bbs:
// TENNISM.DEF with 300 messages up to 120 days old, TENNISU.DEF with 40
// users, and BAD.DEF, whose HEADER gives 3 nodes to messages that begin
// behind 2.
class Conference {
 public:
  Conference() {
    root_ = scratch_.path;
    fs::create_directories(root_ / "Bbs");
    SampleMessageFile shape;
    shape.messages = 300;
    shape.now_seconds = test_now();
    messages_ = make_sample_message_file(shape);
    write_bytes(root_ / "Bbs" / "TENNISM.DEF", messages_);
    const std::time_t now = static_cast<std::time_t>(shape.now_seconds);
    std::tm tm = {};
    localtime_r(&now, &tm);
    write_bytes(
        root_ / "Bbs" / "TENNISU.DEF",
        make_sample_users_file(5, 100, 40, 300, day_number(tm.tm_year, tm.tm_mon + 1, tm.tm_mday)));
    MsgFileBuilder bad(2);
    bad.add_message(1, "01-01-92");
    bad.set_header_field(kNodeCountField.offset, kNodeCountField.length, "3");
    write_bytes(root_ / "Bbs" / "BAD.DEF", bad.bytes());
  }

  const Bytes& messages() const { return messages_; }
  Bytes messages_now() const { return read_bytes(root_ / "Bbs" / "TENNISM.DEF"); }

  // {dir} becomes the directory as made, {DIR} the same upper-cased.
  std::string expand(std::string text) const {
    std::string upper = root_.string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) {
      text.replace(at, 5, root_.string());
    }
    for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, upper);
    return text;
  }

  // Runs the program with `args` and its streams at `ends`; on a terminal
  // `key` is typed when `prompt` shows.
  Ran run(const std::vector<std::string>& args, Ends ends, const std::string& prompt = "",
          const std::optional<char>& key = std::nullopt) const {
    std::vector<std::string> argv = {PELKARO_BINARY};
    for (const std::string& a : args) argv.push_back(expand(a));
    const std::string out = (root_ / "out.txt").string(), err = (root_ / "err.txt").string();
    if (ends == Ends::kTerminal || ends == Ends::kTerminalInput) {
      return on_terminal(argv, ends == Ends::kTerminal, out, err, prompt, key);
    }
    if (ends == Ends::kClosedPipe) return into_closed_pipe(argv, err);
    const std::vector<std::string> env = child_environment(fixed_clock());
    const pid_t pid = spawn_program(argv, "/dev/null", ends == Ends::kFullDisk ? "/dev/full" : out,
                                    ends == Ends::kJoined ? out : err, &env);
    Ran ran;
    if (pid < 0) return ran;
    ran = watch_exit(pid);
    if (ends != Ends::kFullDisk) ran.out = read_text(out);
    if (ends != Ends::kJoined) ran.err = read_text(err);
    return ran;
  }

 private:
  static Ran watch_exit(pid_t pid) {
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms > 20000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return Ran{};
      }
      usleep(10000);
    }
    Ran ran;
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
  }

  // A shell opens a FIFO for reading and writing, makes it standard output
  // and closes its reading end, then starts the program: no one can read
  // what it writes. SIGPIPE is at its default, as a login shell leaves it.
  Ran into_closed_pipe(std::vector<std::string> argv, const std::string& err) const {
    const std::string fifo = (root_ / "pipe").string();
    if (mkfifo(fifo.c_str(), 0600) != 0) return Ran{};
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "exec 4<>\"$1\" >\"$1\" 4<&-; shift; exec \"$0\" \"$@\""});
    argv.insert(argv.begin() + 4, fifo);
    struct sigaction by_default = {}, before = {};
    by_default.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &by_default, &before);
    const std::vector<std::string> env = child_environment(fixed_clock());
    const pid_t pid = spawn_program(argv, "/dev/null", "/dev/null", err, &env);
    sigaction(SIGPIPE, &before, nullptr);
    Ran ran;
    if (pid < 0) return ran;
    ran = watch_exit(pid);
    ran.err = read_text(err);
    return ran;
  }

  // A terminal in raw mode, so that it hands over the bytes as written.
  static Ran on_terminal(const std::vector<std::string>& argv, bool output_too,
                         const std::string& out, const std::string& err, const std::string& prompt,
                         const std::optional<char>& key) {
    int master = -1, slave = -1;
    struct termios raw = {};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return Ran{};
    const std::string terminal = ttyname(slave);
    const std::vector<std::string> env = child_environment(fixed_clock());
    const pid_t pid = spawn_program(argv, terminal, output_too ? terminal : out, err, &env);
    close(slave);
    Ran ran;
    if (pid >= 0) ran = watch_terminal(pid, master, prompt, key);
    close(master);
    if (!output_too) ran.out = read_text(out);
    ran.err = read_text(err);
    return ran;
  }

  ScratchDirectory scratch_;  // root_, removed with everything in it
  fs::path root_;
  Bytes messages_;
};

struct Row {
  const char* name;
  std::vector<std::string> args;
  Ends ends;
  int code;
  // Texts that standard output holds, in this order ("2>&1": the shared file).
  std::vector<std::string> out;
  // Standard error exactly; with "2>&1" each of its lines once in the shared file.
  std::string err;
  bool purges = false;  // the message file was rewritten: the run did its work
  const char* prompt = "";
  std::optional<char> key = std::nullopt;
};

const std::string kHelpStart = "Usage: pelkaro [OPTION]...\n";
const std::string kHelpEnd = "\nFull documentation: man pelkaro\n";
const std::string kFullDisk = "! Error writing standard output: No space left on device.\n";
const std::string kNoLog = "!Cannot open logfile {dir}/none/x.log: No such file or directory.\n";
const std::string kMissingUsers =
    "! Error opening {dir}/Bbs/nope.def: No such file or directory.\n";

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // The help, in any place, never waits for a key.
      {"help_off_a_terminal", {"--help"}, Ends::kFiles, 0, {kHelpStart, "  -km N ", kHelpEnd}, ""},
      {"help_on_a_terminal",
       {"-m", "x", "-h"},
       Ends::kTerminal,
       0,
       {kHelpStart, "  -xu N ", kHelpEnd},
       ""},
      {"help_into_a_pipe_from_a_terminal",
       {"-?"},
       Ends::kTerminalInput,
       0,
       {kHelpStart, kHelpEnd},
       ""},
      // The host's usage screen waits for a key where both ends are a terminal only.
      {"usage_screen_on_a_terminal_takes_a_key",
       {},
       Ends::kTerminal,
       0,
       {"Usage: PELKARO [options]\n", "Press any key to continue...", "\rSome Examples:"},
       "",
       false,
       "Press any key to continue...",
       'x'},
      {"usage_screen_into_a_pipe_from_a_terminal",
       {},
       Ends::kTerminalInput,
       0,
       {"Usage: PELKARO [options]\n", "Some Examples:"},
       ""},
      {"version", {"--version"}, Ends::kFiles, 0, {"PELKARO v2.01\nCopyright 2026 "}, ""},
      // Standard output that cannot be written: exit code 3, said once, and
      // the run's work done all the same.
      {"version_on_a_full_disk", {"--version"}, Ends::kFullDisk, 3, {}, kFullDisk},
      {"help_on_a_full_disk", {"--help"}, Ends::kFullDisk, 3, {}, kFullDisk},
      {"version_into_a_closed_pipe",
       {"--version"},
       Ends::kClosedPipe,
       3,
       {},
       "! Error writing standard output: Broken pipe.\n"},
      {"run_on_a_full_disk",
       {"-m", "{dir}/Bbs/TENNISM.DEF", "-km", "60", "-r"},
       Ends::kFullDisk,
       3,
       {},
       "! Msgs renumbered without a user pass (-u, -ku): the users' last-read pointers keep "
       "the old numbers.\n" +
           kFullDisk,
       true},
      // Each '!' line once, on standard error, in its place among the others.
      {"alerts_once_with_2>&1",
       {"-m", "{dir}/Bbs/TENNISM.DEF", "-l", "{dir}/none/x.log", "-u", "{dir}/Bbs/nope.def", "-ku",
        "90"},
       Ends::kJoined,
       3,
       {"     PELKARO v2.01 of ", kNoLog, ": Processing {DIR}/BBS/NOPE.DEF.", kMissingUsers,
        "+ PELKARO v2.01 done in "},
       kNoLog + kMissingUsers},
      {"alerts_on_a_terminal_go_to_standard_error",
       {"-m", "{dir}/Bbs/TENNISM.DEF", "-l", "{dir}/none/x.log", "-u", "{dir}/Bbs/nope.def", "-ku",
        "90"},
       Ends::kTerminal,
       3,
       {"     PELKARO v2.01 of ", ": Processing {DIR}/BBS/NOPE.DEF.", "+ PELKARO v2.01 done in "},
       kNoLog + kMissingUsers},
      {"alerts_off_a_terminal_go_to_standard_error",
       {"-m", "{dir}/Bbs/TENNISM.DEF", "-km", "60", "-u", "{dir}/Bbs/nope.def", "-ku", "90"},
       Ends::kFiles,
       3,
       {": Processing {DIR}/BBS/TENNISM.DEF.\n", "  Msgs: "},
       kMissingUsers,
       true},
      // The failures' lines name the path typed; the host's own lines keep theirs.
      {"path_as_typed",
       {"-m", "{dir}/Bbs/hamm.def", "-km", "60"},
       Ends::kFiles,
       3,
       {": Processing {DIR}/BBS/HAMM.DEF.\n"},
       "! Error opening {dir}/Bbs/hamm.def: No such file or directory.\n"},
      {"path_formed_in_a_typed_directory",
       {"-m", "{dir}/Bbs/tennism.def", "-km", "60", "-w", "{dir}/Bbs/tennisu.def"},
       Ends::kFiles,
       3,
       {},
       "! Error opening temporary MESSAGES file {dir}/Bbs/tennisu.def/PELKARO.$$M: Not a "
       "directory.\n"},
      // An inconsistent HEADER: the host's line, then the file, the field and what -fix does.
      {"inconsistent_header",
       {"-m", "{dir}/Bbs/bad.def", "-km", "60"},
       Ends::kFiles,
       1,
       {": Processing {DIR}/BBS/BAD.DEF.\n"},
       "! Inconsistent header info, repair with -FIX option\n"
       "! {dir}/Bbs/bad.def record 1: HEADER field first_msg_record 4 is not node_count 3 + 2. "
       "-fix asks for the node count and the security level, then renumbers.\n"},
  };
  return table;
}

class StreamsAndHelp : public testing::TestWithParam<Row> {};
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_P(StreamsAndHelp, EachLineGoesWhereItBelongsOnce) {
  const Row& row = GetParam();
  Conference c;
  const Ran ran = c.run(row.args, row.ends, row.prompt, row.key);
  ASSERT_EQ(ran.code, row.code) << "-1: hung or killed\n" << ran.out << "\n---\n" << ran.err;
  size_t from = 0;
  for (const std::string& text : row.out) {
    const size_t at = ran.out.find(c.expand(text), from);
    ASSERT_NE(at, std::string::npos) << c.expand(text) << " after " << from << " in\n" << ran.out;
    from = at + 1;
  }
  const std::string err = c.expand(row.err);
  if (row.ends == Ends::kJoined) {
    for (size_t at = 0, end; at < err.size(); at = end + 1) {
      end = err.find('\n', at);
      const std::string line = err.substr(at, end + 1 - at);
      EXPECT_EQ(count_of(ran.out, line), 1u) << line << "in\n" << ran.out;
    }
  } else {
    EXPECT_EQ(ran.err, err);
    EXPECT_EQ(count_of("\n" + ran.out, "\n!"), 0u) << "a '!' line on standard output:\n" << ran.out;
  }
  EXPECT_EQ(c.messages_now() != c.messages(), row.purges);
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamsAndHelp, testing::ValuesIn(rows()), RowName());

}  // namespace
}  // namespace pelkaro
