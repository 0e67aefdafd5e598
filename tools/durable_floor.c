/* durable_floor: the least durable work that a run replacing one or two data
 * files needs, and nothing else, for the benchmark to time the program's runs
 * against. Written in C and linked statically, so that it loads no shared
 * library at all: whatever the program spends beyond it is the program's.
 *
 *   durable_floor [--archive ARCHIVE BYTES] [--header FILE] FILE BYTES [FILE BYTES]
 *
 * Each FILE is read through a 64 KiB buffer (the run reads its inputs) and
 * BYTES bytes of what was read (over again from its start where BYTES is
 * more) are written to the successor FILE.FLR beside it, which is synced:
 * the successor has the size of the file the run leaves.
 *
 * One FILE: --archive first appends BYTES bytes to ARCHIVE (created when
 * missing) and syncs it and its directory, as a run that saves the removed
 * messages does; then the successor is written and synced, renamed over FILE
 * and the directory synced; --header then writes FILE's first 128 bytes back
 * over themselves and syncs it, as a user run stores the user count in the
 * message file's HEADER record.
 *
 * Two FILEs (the nightly line): the archive is appended and synced; both
 * successors are written and synced; a 64-byte record FILE.PLR (where the
 * successors go) is written and synced; the directory is synced (which also
 * makes the new archive's name durable: the archive must lie in the same
 * directory); both successors are renamed over their files; the directory is
 * synced; the record is removed, without a sync.
 *
 * Nothing is checked or interpreted. Exit status: 0 done, 1 a call failed,
 * 2 a bad command line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBuffer = 64 * 1024, kMostFiles = 2, kRecordBytes = 64 };

static char buffer[kBuffer];

static void fail(const char* what, const char* name) {
  fprintf(stderr, "durable_floor: %s %s: %s\n", what, name, strerror(errno));
  _exit(1);
}

static void write_all(int fd, const char* data, size_t n, const char* name) {
  while (n > 0) {
    ssize_t put = write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail("write", name);
    data += put;
    n -= (size_t)put;
  }
}

static void sync_and_close(int fd, const char* name) {
  if (fsync(fd) != 0) fail("fsync", name);
  if (close(fd) != 0) fail("close", name);
}

static void sync_directory_of(const char* file) {
  char dir[PATH_MAX];
  const char* slash = strrchr(file, '/');
  if (slash == NULL) {
    strcpy(dir, ".");
  } else {
    size_t n = (size_t)(slash - file) + 1;
    if (n >= sizeof dir) n = sizeof dir - 1;
    memcpy(dir, file, n);
    dir[n] = '\0';
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) fail("open", dir);
  if (fsync(fd) != 0) fail("fsync", dir);
  close(fd);
}

static void append_archive(const char* archive, unsigned long long bytes) {
  int fd = open(archive, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) fail("open", archive);
  memset(buffer, 'A', sizeof buffer);
  while (bytes > 0) {
    size_t n = bytes < sizeof buffer ? (size_t)bytes : sizeof buffer;
    write_all(fd, buffer, n, archive);
    bytes -= n;
  }
  sync_and_close(fd, archive);
}

/* Reads all of `file` and writes `bytes` bytes of it to `successor`, synced.
 * Where more are wanted than the file holds, the last buffer read (or a fill
 * for an empty file) is written over again. */
static void write_successor(const char* file, const char* successor, unsigned long long bytes) {
  int in = open(file, O_RDONLY);
  if (in < 0) fail("open", file);
  struct stat st;
  if (fstat(in, &st) != 0) fail("stat", file);
  int out = open(successor, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 0777);
  if (out < 0) fail("create", successor);
  size_t last = 0;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", file);
    if (got == 0) break;
    last = (size_t)got;
    size_t n = last < bytes ? last : (size_t)bytes;
    write_all(out, buffer, n, successor);
    bytes -= n;
  }
  close(in);
  if (last == 0) memset(buffer, 'F', last = sizeof buffer);
  while (bytes > 0) {
    size_t n = bytes < last ? (size_t)bytes : last;
    write_all(out, buffer, n, successor);
    bytes -= n;
  }
  sync_and_close(out, successor);
}

static void rewrite_first_record(const char* file) {
  int fd = open(file, O_RDWR);
  if (fd < 0) fail("open", file);
  char record[128];
  if (pread(fd, record, sizeof record, 0) != (ssize_t)sizeof record) fail("read", file);
  if (pwrite(fd, record, sizeof record, 0) != (ssize_t)sizeof record) fail("write", file);
  sync_and_close(fd, file);
}

static void write_record(const char* record) {
  int fd = open(record, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) fail("create", record);
  memset(buffer, 'P', kRecordBytes);
  write_all(fd, buffer, kRecordBytes, record);
  sync_and_close(fd, record);
}

static void rename_over(const char* from, const char* to) {
  if (rename(from, to) != 0) fail("rename", from);
}

struct Command {
  const char* archive;
  unsigned long long archive_bytes;
  const char* header;
  const char* files[kMostFiles];
  unsigned long long bytes[kMostFiles];
  int count;
};

static int parse_bytes(const char* text, unsigned long long* out) {
  char* end = NULL;
  errno = 0;
  *out = strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

static int parse(int argc, char** argv, struct Command* c) {
  memset(c, 0, sizeof *c);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--archive") == 0 && i + 2 < argc) {
      c->archive = argv[i + 1];
      if (!parse_bytes(argv[i + 2], &c->archive_bytes)) return 0;
      i += 2;
    } else if (strcmp(argv[i], "--header") == 0 && i + 1 < argc) {
      c->header = argv[++i];
    } else if (i + 1 < argc && c->count < kMostFiles) {
      c->files[c->count] = argv[i];
      if (!parse_bytes(argv[i + 1], &c->bytes[c->count])) return 0;
      ++c->count;
      ++i;
    } else {
      return 0;
    }
  }
  return c->count > 0 && !(c->count == 2 && c->header != NULL);
}

static char* successor_of(const char* file, const char* suffix) {
  char* name = malloc(strlen(file) + strlen(suffix) + 1);
  if (name == NULL) fail("malloc for", file);
  return strcat(strcpy(name, file), suffix);
}

/* One file replaced: its rename and a directory sync make it durable. */
static void replace_one(const struct Command* c) {
  if (c->archive != NULL) {
    append_archive(c->archive, c->archive_bytes);
    sync_directory_of(c->archive);
  }
  char* successor = successor_of(c->files[0], ".FLR");
  write_successor(c->files[0], successor, c->bytes[0]);
  rename_over(successor, c->files[0]);
  sync_directory_of(c->files[0]);
  if (c->header != NULL) rewrite_first_record(c->header);
  free(successor);
}

/* Two files replaced together: a synced record of where they go comes
 * before the renames, so that a crash between them can be finished. */
static void replace_two(const struct Command* c) {
  if (c->archive != NULL) append_archive(c->archive, c->archive_bytes);
  char* successors[kMostFiles];
  for (int f = 0; f < kMostFiles; ++f) {
    successors[f] = successor_of(c->files[f], ".FLR");
    write_successor(c->files[f], successors[f], c->bytes[f]);
  }
  char* record = successor_of(c->files[0], ".PLR");
  write_record(record);
  sync_directory_of(record);
  for (int f = 0; f < kMostFiles; ++f) rename_over(successors[f], c->files[f]);
  sync_directory_of(c->files[0]);
  if (unlink(record) != 0) fail("unlink", record);
  for (int f = 0; f < kMostFiles; ++f) free(successors[f]);
  free(record);
}

int main(int argc, char** argv) {
  struct Command c;
  if (!parse(argc, argv, &c)) {
    fprintf(stderr,
            "usage: durable_floor [--archive ARCHIVE BYTES] [--header FILE] FILE BYTES "
            "[FILE BYTES]\n");
    return 2;
  }
  if (c.count == 1) {
    replace_one(&c);
  } else {
    replace_two(&c);
  }
  return 0;
}
