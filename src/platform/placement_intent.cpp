/*
 * Makes a pair of renames recoverable by way of a small text record on disk. The record is written
 * and synced before the first rename and removed after the last. Recovery reads it back, checks by
 * length and hash which files are whole, then either finishes the renames or deletes the staged
 * files. Writer and parser share one line format, so a change to one needs the same change in the
 * other.
 */
#include "platform/placement_intent.h"

#include <cstdlib>
#include <sstream>

#include "platform/host_path.h"
#include "platform/safe_replace.h"

namespace pelkaro {
namespace {

constexpr const char* kFirstLine = "PELKARO placements 1";
constexpr const char* kLastLine = "end";

// Appends each placement as soon as its four lines are read, so after a false return the list may
// still hold entries, and recovery uses them to find staged files to delete.
bool parse(const std::string& text, std::vector<PlannedPlacement>* placements) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) return false;
  if (!std::getline(in, line)) return false;
  const int count = std::atoi(line.c_str());
  if (count < 1 || count > 2) return false;
  for (int i = 0; i < count; ++i) {
    PlannedPlacement p;
    std::string size, hash;
    if (!std::getline(in, size) || !std::getline(in, hash) || !std::getline(in, p.incoming) ||
        !std::getline(in, p.target)) {
      return false;
    }
    p.size = std::atoll(size.c_str());
    // The hash is hex without a prefix, as the writer puts it: 255 stands as ff.
    p.hash = std::strtoull(hash.c_str(), nullptr, 16);
    placements->push_back(p);
  }
  // A record cut short by a crash lacks its last line: nothing was renamed yet.
  return std::getline(in, line) && line == kLastLine;
}

// Length and hash must both match; a missing or unreadable file counts as not holding the content.
bool holds(FileSystem& fs, const std::string& path, const PlannedPlacement& p) {
  int64_t size;
  uint64_t hash;
  return fs.exists(path) && hash_file(fs, path, &size, &hash) && size == p.size && hash == p.hash;
}

}  // namespace

bool hash_file(FileSystem& fs, const std::string& path, int64_t* size, uint64_t* hash) {
  std::unique_ptr<File> file = fs.open(path, OpenMode::kRead);
  if (!file) return false;
  uint64_t h = 14695981039346656037ull;
  int64_t total = 0;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const size_t got = file->read(chunk.data(), chunk.size());
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      h ^= chunk[i];
      h *= 1099511628211ull;
    }
    total += static_cast<int64_t>(got);
  }
  // A read of 0 bytes ends the loop at the end of the file and on an error alike; this check tells
  // them apart. On false, *size and *hash stay untouched.
  if (!file->ok()) return false;
  *size = total;
  *hash = h;
  return true;
}

bool write_placement_intent(FileSystem& fs, const std::string& path,
                            const std::vector<PlannedPlacement>& placements, std::string* error) {
  std::ostringstream text;
  text << kFirstLine << "\n" << placements.size() << "\n";
  for (const PlannedPlacement& p : placements) {
    // Names stand unescaped on lines of their own, so a line end in one would shift every field
    // after it.
    if (p.incoming.find('\n') != std::string::npos || p.target.find('\n') != std::string::npos) {
      if (error) *error = "a file name holds a line end";
      return false;
    }
    text << p.size << "\n"
         << std::hex << p.hash << std::dec << "\n"
         << p.incoming << "\n"
         << p.target << "\n";
  }
  text << kLastLine << "\n";
  std::unique_ptr<File> file = create_temp_file(fs, path, error);
  if (!file) return false;
  const std::string bytes = text.str();
  file->write(bytes.data(), bytes.size());
  return finish_written_file(*file, error) && fs.sync_directory(directory_of(path), error);
}

bool remove_placement_intent(FileSystem& fs, const std::string& path, std::string* error) {
  return fs.remove(path, error) && fs.sync_directory(directory_of(path), error);
}

IntentRecovery recover_placement_intent(FileSystem& fs, const std::string& path) {
  IntentRecovery r;
  if (!fs.exists(path)) return r;
  std::string text;
  if (std::unique_ptr<File> file = fs.open(path, OpenMode::kRead)) {
    char buf[4096];
    for (size_t got; (got = file->read(buf, sizeof buf)) > 0;) text.append(buf, got);
  }
  std::vector<PlannedPlacement> placements;
  bool complete = parse(text, &placements);
  for (const PlannedPlacement& p : placements) {
    r.targets.push_back(p.target);
    // Placed already (the target holds the new content), or ready to be.
    if (!holds(fs, p.incoming, p) && !holds(fs, p.target, p)) complete = false;
  }
  if (!complete) {
    // Not all files are there whole: nothing of the record may land. (No
    // rename happens before the record is complete and durable, and the
    // first one only once every file it names is synced.)
    for (const PlannedPlacement& p : placements) {
      if (fs.exists(p.incoming)) fs.remove(p.incoming);
    }
    // The record goes after the staged files: if the run dies in between, the next one still finds
    // it, sees the files missing and drops it again.
    r.outcome = fs.remove(path, &r.error) && fs.sync_directory(directory_of(path), &r.error)
                    ? IntentRecovery::Outcome::kDropped
                    : IntentRecovery::Outcome::kFailed;
    return r;
  }
  // This loop can be run again after another crash, since a placed file has no incoming name left
  // and is skipped.
  for (const PlannedPlacement& p : placements) {
    if (!fs.exists(p.incoming)) continue;  // placed before the run ended
    uint32_t mode, user, group;
    // Owner comes before mode because chown can clear the set-user-ID and set-group-ID bits. A
    // failed owner change is let pass; a failed mode change stops here with the record kept.
    if (fs.get_owner(p.target, &user, &group)) fs.set_owner(p.incoming, user, group);
    if ((fs.get_permissions(p.target, &mode) && !fs.set_permissions(p.incoming, mode, &r.error)) ||
        !fs.rename(p.incoming, p.target, &r.error) ||
        !fs.sync_directory(directory_of(p.target), &r.error)) {
      r.outcome = IntentRecovery::Outcome::kFailed;
      return r;
    }
  }
  r.outcome = remove_placement_intent(fs, path, &r.error) ? IntentRecovery::Outcome::kCompleted
                                                          : IntentRecovery::Outcome::kFailed;
  return r;
}

}  // namespace pelkaro
