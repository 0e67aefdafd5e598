#include "platform/host_path.h"

#include <optional>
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
// in byte order; none when nothing does. A directory that stands and cannot
// be listed matches nothing either, and is told in *unlisted (the first one
// only); a `dir` that is no directory (a missing part, a file) holds nothing.
std::optional<std::string> match_in(FileSystem& fs, const std::string& dir, const std::string& part,
                                    UnlistedDirectory* unlisted) {
  std::vector<std::string> names;
  const Status listed = fs.list_directory(dir, &names);
  if (!listed.ok()) {
    if (unlisted->directory.empty() && fs.is_directory(dir)) *unlisted = {dir, listed.reason()};
    return std::nullopt;
  }
  for (const std::string& name : names) {
    if (equal_ignoring_case(name, part)) return name;  // names come sorted
  }
  return std::nullopt;
}

// Resolves every part of the path but, unless `resolve_last`, its last one.
std::string resolve(FileSystem& fs, const std::string& dos_name, bool resolve_last,
                    UnlistedDirectory* unlisted) {
  std::string path = to_host_separators(dos_name);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::string result = path.size() > 0 && path[0] == '/' ? "/" : "";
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
    const std::optional<std::string> found =
        match_in(fs, result.empty() ? "." : result, part, unlisted);
    if (!found) {
      resolving = false;  // nothing below a missing part can exist
      result = exact;
    } else {
      result = join(result, *found);
    }
  }
  return result;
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
  UnlistedDirectory ignored;
  return resolve(fs, dos_name, true, &ignored);
}

std::optional<std::string> look_up_existing(FileSystem& fs, const std::string& dos_name,
                                            UnlistedDirectory* unlisted) {
  *unlisted = {};
  std::string path = resolve(fs, dos_name, true, unlisted);
  if (!unlisted->directory.empty()) return std::nullopt;
  return path;
}

std::string resolve_new(FileSystem& fs, const std::string& dos_name) {
  UnlistedDirectory ignored;
  return resolve(fs, dos_name, false, &ignored);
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
