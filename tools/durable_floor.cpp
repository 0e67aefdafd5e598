// durable_floor: the least durable work that replacing a data file needs,
// for the benchmark to time the program's runs against.
//
//   durable_floor FILE [HEADER_FILE] [--archive ARCHIVE BYTES]
//
// With --archive, first appends BYTES bytes to ARCHIVE (created when
// missing), syncs it and syncs its directory, as a run that saves the
// removed messages does. Then copies FILE to FILE.FLR beside it through a
// 64 KiB buffer, syncs the copy, renames it over FILE and syncs the
// directory. With HEADER_FILE, then also writes that file's first 128 bytes
// back over themselves and syncs it, as a user run stores the user count in
// the HEADER record. Nothing is checked or interpreted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "durable_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  _exit(1);
}

void write_all(int fd, const char* data, size_t n, const std::string& name) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail("write " + name);
    data += put;
    n -= static_cast<size_t>(put);
  }
}

void sync_directory_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d < 0) fail("open " + dir);
  if (::fsync(d) != 0) fail("fsync " + dir);
  ::close(d);
}

void append_archive(const std::string& archive, size_t bytes) {
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) fail("open " + archive);
  static char buffer[64 * 1024];
  std::memset(buffer, 'A', sizeof buffer);
  while (bytes > 0) {
    const size_t n = bytes < sizeof buffer ? bytes : sizeof buffer;
    write_all(fd, buffer, n, archive);
    bytes -= n;
  }
  if (::fsync(fd) != 0) fail("fsync " + archive);
  if (::close(fd) != 0) fail("close " + archive);
  sync_directory_of(archive);
}

void replace_by_copy(const std::string& file) {
  const std::string copy = file + ".FLR";
  int in = ::open(file.c_str(), O_RDONLY);
  if (in < 0) fail("open " + file);
  struct stat st = {};
  if (::fstat(in, &st) != 0) fail("stat " + file);
  int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 0777);
  if (out < 0) fail("create " + copy);
  static char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read " + file);
    if (got == 0) break;
    write_all(out, buffer, static_cast<size_t>(got), copy);
  }
  ::close(in);
  if (::fsync(out) != 0) fail("fsync " + copy);
  if (::close(out) != 0) fail("close " + copy);
  if (::rename(copy.c_str(), file.c_str()) != 0) fail("rename " + copy);
  sync_directory_of(file);
}

void rewrite_first_record(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) fail("open " + file);
  char record[128];
  if (::pread(fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
    fail("read " + file);
  }
  if (::pwrite(fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
    fail("write " + file);
  }
  if (::fsync(fd) != 0) fail("fsync " + file);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string archive;
  size_t archive_bytes = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--archive") == 0 && i + 2 < argc) {
      archive = argv[i + 1];
      archive_bytes = std::strtoul(argv[i + 2], nullptr, 10);
      i += 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || files.size() > 2) {
    std::fprintf(stderr, "usage: durable_floor FILE [HEADER_FILE] [--archive ARCHIVE BYTES]\n");
    return 2;
  }
  if (!archive.empty()) append_archive(archive, archive_bytes);
  replace_by_copy(files[0]);
  if (files.size() == 2) rewrite_first_record(files[1]);
  return 0;
}
