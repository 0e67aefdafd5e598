#include "platform/want_of_memory.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pelkaro {
namespace {

// Everything the ending needs is here, in static memory, before it is needed.
struct OwnedFile {
  bool used = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  char path[4096] = {};
};

constexpr int kOwnedFiles = 8;

struct Guard {
  bool installed = false;
  int exit_code = 3;
  void (*last_words)(void*) = nullptr;
  void* context = nullptr;
  void* reserve = nullptr;
  bool writing_in_place = false;
  OwnedFile owned[kOwnedFiles];
};

Guard guard;

constexpr char kEndLine[] =
    "\r! ! Error allocating memory for the run: it ends here; files it had not replaced yet are "
    "left as they were.\n";
constexpr char kEndInPlaceLine[] =
    "\r! ! Error allocating memory for the rewrite in place: it stopped halfway; the message "
    "file may be damaged, see -check.\n";

void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd, text, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    length -= static_cast<size_t>(put);
  }
}

// The standard library's answer to a request it cannot meet.
void on_failed_request() {
  if (guard.reserve) {
    std::free(guard.reserve);
    guard.reserve = nullptr;
    return;  // the request is tried again, with the reserve's memory
  }
  end_for_want_of_memory();
}

// The stack the program needs, taken from the system at the start: a stack
// that grew later, under a limit on memory, could find none left, and the
// program would die of it where it stands.
constexpr size_t kStackBytes = 128 * 1024;

__attribute__((noinline)) void touch_stack() {
  volatile char stack[kStackBytes];
  for (size_t at = 0; at < kStackBytes; at += 1024) stack[at] = 0;
  static_cast<void>(stack[0]);
}

void on_stack_fault(int) {
  end_for_want_of_memory();
}

// Grows the stack; when the system has no memory for it, the fault that
// says so ends the run (its handler on a stack of its own).
void take_stack() {
  static char fault_stack[64 * 1024];
  stack_t alternate = {}, before_stack = {};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  sigaltstack(&alternate, &before_stack);
  struct sigaction on_fault = {}, before;
  on_fault.sa_handler = on_stack_fault;
  on_fault.sa_flags = SA_ONSTACK;
  sigaction(SIGSEGV, &on_fault, &before);
  touch_stack();
  sigaction(SIGSEGV, &before, nullptr);
  sigaltstack(&before_stack, nullptr);
}

}  // namespace

void guard_against_want_of_memory(int exit_code, void (*last_words)(void*), void* context) {
  guard.exit_code = exit_code;
  guard.last_words = last_words;
  guard.context = context;
  guard.installed = true;
  take_stack();
  std::set_new_handler(on_failed_request);
  if (!memory_reserve_held()) end_for_want_of_memory();
}

bool memory_reserve_held() {
  if (!guard.installed) return true;
  if (!guard.reserve) guard.reserve = std::malloc(kMemoryReserveBytes);
  return guard.reserve != nullptr;
}

void own_temporary_file(const std::string& path, const FileIdentity& id) {
  if (path.size() >= sizeof OwnedFile::path) return;
  for (OwnedFile& f : guard.owned) {
    if (f.used) continue;
    std::memcpy(f.path, path.c_str(), path.size() + 1);
    f.device = id.device;
    f.inode = id.inode;
    f.used = true;
    return;
  }
}

void disown_temporary_file(const std::string& path) {
  for (OwnedFile& f : guard.owned) {
    if (f.used && path == f.path) f.used = false;
  }
}

void begin_writing_in_place() {
  if (!memory_reserve_held()) end_for_want_of_memory();
  guard.writing_in_place = true;
}

void end_writing_in_place() {
  guard.writing_in_place = false;
}

void end_for_want_of_memory() {
  if (guard.last_words) guard.last_words(guard.context);
  const char* line = guard.writing_in_place ? kEndInPlaceLine : kEndLine;
  const size_t length = guard.writing_in_place ? sizeof kEndInPlaceLine - 1 : sizeof kEndLine - 1;
  // As every failure's line: the carriage return over any progress on a
  // terminal's standard output, the line itself on standard error alone.
  if (isatty(STDOUT_FILENO) == 1) write_all(STDOUT_FILENO, line, 1);
  write_all(STDERR_FILENO, line + 1, length - 1);
  for (OwnedFile& f : guard.owned) {
    struct stat st;
    if (!f.used || ::lstat(f.path, &st) != 0) continue;
    if (static_cast<uint64_t>(st.st_dev) == f.device &&
        static_cast<uint64_t>(st.st_ino) == f.inode) {
      ::unlink(f.path);
    }
  }
  ::_exit(guard.exit_code);
}

}  // namespace pelkaro
