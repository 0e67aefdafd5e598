/* A preloaded library for the tests that run the real binary: the fault
 * sweep and the runs that overlap.
 *
 * It counts the calls by which the program changes files: write, pwrite,
 * ftruncate and fsync/fdatasync on a file (not on standard input, output or
 * error), close of a file that was written, open or creat that creates a
 * file, rename, unlink and chmod (a close after a sync that worked has nothing
 * left to write and does not count). At the k-th such call it injects one
 * fault, or it slows every such call down:
 *
 *   PELKARO_FAULT_AT=k        the call to hit (unset or 0: only count)
 *   PELKARO_FAULT_MODE=eio    the k-th call fails with EIO, later calls work
 *                     read_eio    the k-th read (read or pread of a file or a
 *                             directory, counted apart from the changing
 *                             calls) fails with EIO, later reads work
 *                     read_short  the k-th read gets only the first half of
 *                             what was asked (a short read, not an error:
 *                             the program must ask again for the rest)
 *                     enospc  the k-th call fails with ENOSPC, and so does
 *                             every later write, ftruncate, fsync and create
 *                             (the disk stays full; unlink, rename and close
 *                             still work, as they do on a full disk)
 *                     kill    the process is killed with SIGKILL before the
 *                             k-th call does anything
 *                     stop    the process stops itself (SIGSTOP) before the
 *                             k-th call does anything, and makes the call
 *                             once it is continued: a test acts on the run
 *                             paused there (reads its files, signals it)
 *                     slow    no fault: every changing call first sleeps
 *                             PELKARO_FAULT_SLOW_MS milliseconds (PELKARO_FAULT_AT
 *                             is not needed), so that another process can
 *                             change the files while the run is at work
 *                     kill_after  the process is killed with SIGKILL right
 *                             after the k-th call is done (rename and unlink)
 *   PELKARO_FAULT_SLOW_MS=n   the sleep of the slow mode
 *   PELKARO_FAULT_CALL=name   only calls of this name (rename, unlink, write,
 *                             ...) count towards PELKARO_FAULT_AT, so that a
 *                             test stops the run at a named step
 *   PELKARO_FAULT_PATH=text   with PELKARO_FAULT_CALL: only such calls whose
 *                             path (for a rename, the new name) ends in text
 *   PELKARO_FAULT_REPORT=path at a normal exit, "CALLS TRIPPED READS\n" is
 *                             written there: the number of changing calls
 *                             made, 1 when the fault was injected, else 0,
 *                             and the number of reads made
 *
 * A close that is hit still releases the descriptor, as close always does.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum {
  MODE_COUNT,
  MODE_EIO,
  MODE_ENOSPC,
  MODE_KILL,
  MODE_KILL_AFTER,
  MODE_SLOW,
  MODE_STOP,
  MODE_READ_EIO,
  MODE_READ_SHORT
};
enum { MAX_FDS = 4096 };

static long calls;
static long reads;
static long fault_at;
static int mode = MODE_COUNT;
static long slow_ms;
static int tripped;
static int disk_full;
static unsigned char written[MAX_FDS];
static const char* call_name;
static const char* call_path;
static long named_calls;
static int kill_pending;

static void setup(void) __attribute__((constructor));
static void pause_at_path(const char* name, const char* path);
static void pause_at_fd(const char* name, int fd);
static void report(void) __attribute__((destructor));

static void setup(void) {
  const char* at = getenv("PELKARO_FAULT_AT");
  const char* how = getenv("PELKARO_FAULT_MODE");
  fault_at = at ? atol(at) : 0;
  if (fault_at > 0 && how) {
    if (strcmp(how, "eio") == 0) mode = MODE_EIO;
    if (strcmp(how, "enospc") == 0) mode = MODE_ENOSPC;
    if (strcmp(how, "kill") == 0) mode = MODE_KILL;
    if (strcmp(how, "kill_after") == 0) mode = MODE_KILL_AFTER;
    if (strcmp(how, "stop") == 0) mode = MODE_STOP;
    if (strcmp(how, "read_eio") == 0) mode = MODE_READ_EIO;
    if (strcmp(how, "read_short") == 0) mode = MODE_READ_SHORT;
  }
  call_name = getenv("PELKARO_FAULT_CALL");
  call_path = getenv("PELKARO_FAULT_PATH");
  const char* slow = getenv("PELKARO_FAULT_SLOW_MS");
  if (how && strcmp(how, "slow") == 0) {
    mode = MODE_SLOW;
    slow_ms = slow ? atol(slow) : 0;
  }
}

/* The slow mode's pause; a signal that cuts it short does not end it. */
static void pause_a_while(void) {
  struct timespec left = {slow_ms / 1000, (slow_ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static void report(void) {
  const char* path = getenv("PELKARO_FAULT_REPORT");
  if (!path) return;
  /* Straight to the kernel, so that the report is not counted. */
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[96];
  int n = snprintf(text, sizeof text, "%ld %d %ld\n", calls, tripped, reads);
  if (n > 0) syscall(SYS_write, fd, text, (size_t)n);
  syscall(SYS_close, fd);
}

/* A descriptor the sweep looks at: a file or a directory above stderr. */
static int is_counted_fd(int fd) {
  struct stat st;
  if (fd <= 2 || fstat(fd, &st) != 0) return 0;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

/* Whether the changing call at hand, `name` on `path`, is the one the
 * fault waits for. */
static int is_faulted(const char* name, const char* path) {
  if (!call_name) return calls == fault_at;
  if (strcmp(name, call_name) != 0) return 0;
  if (call_path) {
    size_t n = path ? strlen(path) : 0, m = strlen(call_path);
    if (n < m || strcmp(path + n - m, call_path) != 0) return 0;
  }
  return ++named_calls == fault_at;
}

/* Counts one changing call, `name` on `path` (NULL for a descriptor);
 * returns the errno to fail it with, or 0. `sticky` calls keep failing once
 * the disk is full. */
static int next_named_call(int sticky, const char* name, const char* path) {
  ++calls;
  if (mode == MODE_SLOW) {
    int saved = errno;
    if (slow_ms > 0) pause_a_while();
    errno = saved;
    return 0;
  }
  if (disk_full && sticky) return ENOSPC;
  if (mode == MODE_COUNT || mode >= MODE_READ_EIO || !is_faulted(name, path)) return 0;
  tripped = 1;
  switch (mode) {
    case MODE_KILL_AFTER:
      kill_pending = 1;
      return 0;
    case MODE_KILL:
      kill(getpid(), SIGKILL);
      _exit(137);
    case MODE_STOP:
      kill(getpid(), SIGSTOP);
      return 0;
    case MODE_ENOSPC:
      disk_full = 1;
      return ENOSPC;
    default:
      return EIO;
  }
}

static int next_call(int sticky) {
  return next_named_call(sticky, "", NULL);
}

/* True when the changing call at hand is to fail; errno is then set to why. */
static int refused(int sticky) {
  int err = next_call(sticky);
  if (err) errno = err;
  return err != 0;
}

/* The same for a call by name on a path. */
static int refused_named(const char* name, const char* path) {
  int err = next_named_call(0, name, path);
  if (err) errno = err;
  return err != 0;
}

/* Passes on a call's result, after the kill of kill_after when it is due. */
static int done(int result) {
  if (kill_pending) kill(getpid(), SIGKILL);
  return result;
}

/* The next definition of `name`: the C library's (or a sanitizer's). */
#define REAL(name)                      \
  static __typeof__(&name) real_##name; \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static void mark_written(int fd) {
  if (fd >= 0 && fd < MAX_FDS) written[fd] = 1;
}

/* Counts one read of `n` bytes on a counted descriptor; returns how many
 * bytes to ask for (fewer for a short read), or -1 with errno set for a read
 * that is to fail. */
static ssize_t next_read(int fd, size_t n) {
  if (!is_counted_fd(fd)) return (ssize_t)n;
  ++reads;
  if (mode < MODE_READ_EIO || reads != fault_at) return (ssize_t)n;
  tripped = 1;
  if (mode == MODE_READ_EIO) {
    errno = EIO;
    return -1;
  }
  return (ssize_t)(n > 1 ? n / 2 : n);
}

ssize_t read(int fd, void* buf, size_t n) {
  REAL(read);
  ssize_t ask = next_read(fd, n);
  if (ask < 0) return -1;
  return real_read(fd, buf, (size_t)ask);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  REAL(pread);
  ssize_t ask = next_read(fd, n);
  if (ask < 0) return -1;
  return real_pread(fd, buf, (size_t)ask, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) {
  REAL(pread64);
  ssize_t ask = next_read(fd, n);
  if (ask < 0) return -1;
  return real_pread64(fd, buf, (size_t)ask, offset);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  pause_at_fd("write", fd);
  if (is_counted_fd(fd)) {
    if (refused(1)) return -1;
    mark_written(fd);
  }
  return real_write(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  REAL(pwrite);
  pause_at_fd("write", fd);
  if (is_counted_fd(fd)) {
    if (refused(1)) return -1;
    mark_written(fd);
  }
  return real_pwrite(fd, buf, n, offset);
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  pause_at_fd("ftruncate", fd);
  if (is_counted_fd(fd)) {
    if (refused(1)) return -1;
    mark_written(fd);
  }
  return real_ftruncate(fd, length);
}

/* A close after a sync that worked has nothing left to write: it no longer
 * counts as a changing call. */
int fsync(int fd) {
  REAL(fsync);
  pause_at_fd("fsync", fd);
  if (is_counted_fd(fd)) {
    if (refused(1)) return -1;
  }
  int done = real_fsync(fd);
  if (done == 0 && fd >= 0 && fd < MAX_FDS) written[fd] = 0;
  return done;
}

int fdatasync(int fd) {
  REAL(fdatasync);
  pause_at_fd("fsync", fd);
  if (is_counted_fd(fd)) {
    if (refused(1)) return -1;
  }
  int done = real_fdatasync(fd);
  if (done == 0 && fd >= 0 && fd < MAX_FDS) written[fd] = 0;
  return done;
}

int close(int fd) {
  REAL(close);
  if (fd >= 0 && fd < MAX_FDS && written[fd]) pause_at_fd("close", fd);
  if (fd >= 0 && fd < MAX_FDS && written[fd]) {
    written[fd] = 0;
    int err = next_call(0);
    if (err) {
      real_close(fd);
      errno = err;
      return -1;
    }
  }
  return real_close(fd);
}

/* open and openat: only a call that may create the file counts. O_TMPFILE
 * holds the bit of O_DIRECTORY, so it is tested whole: a directory opened
 * to be synced creates nothing. */
static int creates(int flags) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

static int opened(int fd) {
  if (fd >= 0 && fd < MAX_FDS) written[fd] = 0;
  return fd;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  mode_t perm = 0;
  if (creates(flags)) {
    va_list ap;
    va_start(ap, flags);
    perm = (mode_t)va_arg(ap, int);
    va_end(ap);
    pause_at_path("create", path);
    if (refused(1)) return -1;
  }
  return opened(real_open(path, flags, perm));
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  mode_t perm = 0;
  if (creates(flags)) {
    va_list ap;
    va_start(ap, flags);
    perm = (mode_t)va_arg(ap, int);
    va_end(ap);
    pause_at_path("create", path);
    if (refused(1)) return -1;
  }
  return opened(real_open64(path, flags, perm));
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  mode_t perm = 0;
  if (creates(flags)) {
    va_list ap;
    va_start(ap, flags);
    perm = (mode_t)va_arg(ap, int);
    va_end(ap);
    pause_at_path("create", path);
    if (refused(1)) return -1;
  }
  return opened(real_openat(dir, path, flags, perm));
}

int creat(const char* path, mode_t perm) {
  REAL(creat);
  pause_at_path("create", path);
  if (refused(1)) return -1;
  return opened(real_creat(path, perm));
}

int rename(const char* from, const char* to) {
  REAL(rename);
  pause_at_path("rename", to);
  if (refused_named("rename", to)) return -1;
  return done(real_rename(from, to));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  pause_at_path("rename", to);
  if (refused_named("rename", to)) return -1;
  return done(real_renameat(from_dir, from, to_dir, to));
}

int unlink(const char* path) {
  REAL(unlink);
  pause_at_path("unlink", path);
  if (refused_named("unlink", path)) return -1;
  return done(real_unlink(path));
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  pause_at_path("unlink", path);
  if (refused_named("unlink", path)) return -1;
  return done(real_unlinkat(dir, path, flags));
}

int chmod(const char* path, mode_t perm) {
  REAL(chmod);
  if (refused(0)) return -1;
  return real_chmod(path, perm);
}

/* ---------------------------------------------------------------------------
 * A pause at a named call, for the tests that act while a run is at a known
 * step (write as the board, send a signal), and a wall clock that starts at a
 * given instant, for the tests whose fixtures are dated from "today".
 *
 *   PELKARO_PAUSE_CALL=name   create (an open or creat that may create the
 *                             file), write (write, pwrite), ftruncate, fsync
 *                             (fsync, fdatasync), close (of a written file),
 *                             rename or unlink: the calls of this name count
 *   PELKARO_PAUSE_PATH=text   only such calls whose path ends in text (for a
 *                             descriptor the file it is open on, for a
 *                             rename the new name)
 *   PELKARO_PAUSE_AT=n        the n-th such call is the one (default 1)
 *   PELKARO_PAUSE_NOTE=path   "NAME PATH N\n" is written there just before
 *                             the pause: where the run stopped
 *
 * At that call the process stops itself (SIGSTOP) before the call does
 * anything; its parent sees it stopped (waitpid with WUNTRACED), acts, and
 * continues it (SIGCONT); the call is then made. Independent of the fault
 * settings above: a run can be paused at one call and faulted at another.
 *
 *   PELKARO_CLOCK_AT=seconds  the wall clock (time, gettimeofday,
 *                             clock_gettime of CLOCK_REALTIME) reads this
 *                             instant when the process starts and runs on
 *                             from there at the real pace
 */
static const char* pause_call;
static const char* pause_path;
static long pause_at = 1;
static long pause_seen;
static int clock_fixed;
static long long clock_at;
static struct timespec clock_start; /* CLOCK_MONOTONIC at the process's start */

static void setup_pause_and_clock(void) __attribute__((constructor));

static void setup_pause_and_clock(void) {
  pause_call = getenv("PELKARO_PAUSE_CALL");
  pause_path = getenv("PELKARO_PAUSE_PATH");
  const char* at = getenv("PELKARO_PAUSE_AT");
  if (at && atol(at) > 0) pause_at = atol(at);
  const char* clock = getenv("PELKARO_CLOCK_AT");
  if (clock && *clock) {
    clock_fixed = 1;
    clock_at = atoll(clock);
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &clock_start);
  }
}

static int ends_in(const char* path, const char* tail) {
  size_t n = path ? strlen(path) : 0, m = strlen(tail);
  return n >= m && strcmp(path + n - m, tail) == 0;
}

/* Writes where the run stopped to PELKARO_PAUSE_NOTE, straight to the
 * kernel so that nothing is counted. */
static void note_pause(const char* name, const char* path) {
  const char* note = getenv("PELKARO_PAUSE_NOTE");
  if (!note) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[4200];
  int n = snprintf(text, sizeof text, "%s %s %ld\n", name, path ? path : "", pause_seen);
  if (n > 0)
    syscall(SYS_write, fd, text, (size_t)(n < (int)sizeof text ? n : (int)sizeof text - 1));
  syscall(SYS_close, fd);
}

static void pause_at_path(const char* name, const char* path) {
  if (!pause_call || strcmp(name, pause_call) != 0) return;
  if (pause_path && !ends_in(path, pause_path)) return;
  if (++pause_seen != pause_at) return;
  int saved = errno;
  note_pause(name, path);
  kill(getpid(), SIGSTOP);
  errno = saved;
}

static void pause_at_fd(const char* name, int fd) {
  if (!pause_call || strcmp(name, pause_call) != 0) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  int saved = errno;
  ssize_t n = readlink(link, path, sizeof path - 1);
  errno = saved;
  path[n > 0 ? n : 0] = '\0';
  pause_at_path(name, path);
}

/* The fixed clock's reading now: the instant given plus the time run since
 * the process started. */
static struct timespec fixed_now(void) {
  struct timespec now;
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  long long ns =
      (now.tv_sec - clock_start.tv_sec) * 1000000000LL + (now.tv_nsec - clock_start.tv_nsec);
  struct timespec t = {(time_t)(clock_at + ns / 1000000000LL), (long)(ns % 1000000000LL)};
  return t;
}

time_t time(time_t* out) {
  REAL(time);
  if (!clock_fixed) return real_time(out);
  time_t t = fixed_now().tv_sec;
  if (out) *out = t;
  return t;
}

int clock_gettime(clockid_t which, struct timespec* t) {
  REAL(clock_gettime);
  if (!clock_fixed || (which != CLOCK_REALTIME && which != CLOCK_REALTIME_COARSE)) {
    return real_clock_gettime(which, t);
  }
  *t = fixed_now();
  return 0;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  REAL(gettimeofday);
  if (!clock_fixed) return real_gettimeofday(tv, tz);
  struct timespec t = fixed_now();
  tv->tv_sec = t.tv_sec;
  tv->tv_usec = t.tv_nsec / 1000;
  return 0;
}
