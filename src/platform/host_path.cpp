#include "platform/host_path.h"

#include <vector>

namespace pelkaro {
namespace {

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string join(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  if (dir == "/") return "/" + part;
  return dir + "/" + part;
}

// The name in `dir` that matches `part` without regard to case, the first
// in byte order, in *match; empty when nothing does. A `dir` that is no
// directory (a missing part, a file) holds nothing; one that stands and
// cannot be listed is the failure, about it.
Status match_in(FileSystem& fs, const std::string& dir, const std::string& part,
                std::string* match) {
  match->clear();
  std::vector<std::string> names;
  const Status listed = fs.list_directory(dir, &names);
  if (!listed.ok()) return fs.is_directory(dir) ? listed.about(dir) : Status();
  for (const std::string& name : names) {
    if (equal_ignoring_case(name, part)) {  // names come sorted
      *match = name;
      break;
    }
  }
  return Status();
}

// Resolves every part of the path but, unless `resolve_last`, its last one,
// into *path; the failure of a directory that cannot be listed on the way.
Status resolve(FileSystem& fs, const std::string& dos_name, bool resolve_last, std::string* path) {
  const std::string given = to_host_separators(dos_name);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= given.size()) {
    size_t slash = given.find('/', start);
    if (slash == std::string::npos) slash = given.size();
    parts.push_back(given.substr(start, slash - start));
    start = slash + 1;
  }
  std::string& result = *path;
  result = given.size() > 0 && given[0] == '/' ? "/" : "";
  Status unlisted;
  bool resolving = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    bool last = i + 1 == parts.size();
    std::string exact = join(result, part);
    if (!resolving || (last && !resolve_last) || part == "." || part == ".." || fs.exists(exact)) {
      result = exact;
      continue;
    }
    std::string found;
    unlisted = match_in(fs, result.empty() ? "." : result, part, &found);
    if (found.empty()) {
      resolving = false;  // nothing below a missing part can exist
      result = exact;
    } else {
      result = join(result, found);
    }
  }
  return unlisted;
}

}  // namespace

std::string to_host_separators(const std::string& dos_name) {
  std::string path = dos_name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string resolve_existing(FileSystem& fs, const std::string& dos_name) {
  std::string path;
  (void)resolve(fs, dos_name, true, &path);  // unlisted: the part kept as given
  return path;
}

Status look_up_existing(FileSystem& fs, const std::string& dos_name, std::string* path) {
  return resolve(fs, dos_name, true, path);
}

std::string resolve_new(FileSystem& fs, const std::string& dos_name) {
  std::string path;
  (void)resolve(fs, dos_name, false, &path);  // the directory kept as given
  return path;
}

std::string directory_of(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

std::string in_directory_of(const std::string& host_path, const std::string& other) {
  const size_t slash = other.find_last_of('/');
  const std::string last = slash == std::string::npos ? other : other.substr(slash + 1);
  const std::string dir = directory_of(host_path);
  if (dir == ".") return last;
  return dir == "/" ? "/" + last : dir + "/" + last;
}

}  // namespace pelkaro
