#include "platform/real_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace pelkaro {
namespace {

constexpr size_t kFlushAt = 64 * 1024;

// The terminal settings to put back when a signal arrives while a key is
// awaited with echo off. Only read_key() sets them, for the length of the read.
struct termios saved_termios;
volatile sig_atomic_t termios_saved = 0;

void restore_terminal_and_reraise(int sig) {
  if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}

int read_byte() {
  unsigned char c;
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) return c;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Writes all of `text` to `fd`; the errno of a write that failed, or 0.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(put);
  }
  return 0;
}

}  // namespace

RealConsole::RealConsole() : terminal_out_(isatty(STDOUT_FILENO) == 1) {}

RealConsole::~RealConsole() {
  flush();
}

void RealConsole::write(std::string_view text) {
  pending_.append(text);
  if (terminal_out_ || pending_.size() >= kFlushAt) flush();
}

void RealConsole::write_alert(std::string_view line) {
  flush();
  // Standard error that cannot be written leaves nowhere to say so.
  write_all(STDERR_FILENO, line);
}

// After the first failure nothing more is written to standard output: the
// run goes on, and the program's end reports the failure.
void RealConsole::flush() {
  if (output_status_.ok() && !pending_.empty()) {
    if (const int error = write_all(STDOUT_FILENO, pending_)) {
      output_status_ = Status::io_error(std::string(), std::strerror(error));
    }
  }
  pending_.clear();
}

bool RealConsole::input_is_terminal() {
  return isatty(STDIN_FILENO) == 1;
}

int RealConsole::read_key() {
  flush();
  if (isatty(STDIN_FILENO) != 1) return read_byte();
  if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return read_byte();
  struct termios raw = saved_termios;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  termios_saved = 1;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction handler = {}, previous[4];
  handler.sa_handler = restore_terminal_and_reraise;
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &handler, &previous[i]);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  int key = read_byte();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  termios_saved = 0;
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
  return key;
}

bool RealConsole::read_line(std::string* line) {
  flush();
  line->clear();
  int c = read_byte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = read_byte();
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace pelkaro
