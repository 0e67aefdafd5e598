#include "storage/placement_intent.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/host_path.h"
#include "storage/own_record.h"
#include "storage/safe_replace.h"
#include "storage/staged_file.h"

namespace pelkaro {
namespace {

using Verdict = IntentFinding::Verdict;

constexpr const char* kFirstLine = "PELKARO placements 3";
// The format whose content hash runs over the file front to back
// (whole_file_hash): still finished as it was written.
constexpr const char* kFrontToBackLine = "PELKARO placements 2";
// The format before the files' identities were kept: not enough to tell
// whether the board wrote to a data file since.
constexpr const char* kOldFirstLine = "PELKARO placements 1";
constexpr const char* kLastLine = "end";

// One line of `count` numbers, each whole and nothing else on the line; the
// one at `hex_at` (if any) in hexadecimal, the others in decimal.
bool numbers(const std::string& line, std::vector<uint64_t>* out, size_t count,
             size_t hex_at = ~size_t(0)) {
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    if (word[0] == '-' || word[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const uint64_t value = std::strtoull(word.c_str(), &end, out->size() == hex_at ? 16 : 10);
    if (errno != 0 || *end != '\0') return false;
    out->push_back(value);
  }
  return out->size() == count;
}

bool parse_placement(std::istringstream& in, PlannedPlacement* p) {
  std::string sizes, incoming_as, target_as;
  if (!std::getline(in, p->incoming) || !std::getline(in, p->target) || !std::getline(in, sizes) ||
      !std::getline(in, incoming_as) || !std::getline(in, target_as)) {
    return false;
  }
  std::vector<uint64_t> a, b, c;
  if (!numbers(sizes, &a, 2, 1) || !numbers(incoming_as, &b, 2) || !numbers(target_as, &c, 4)) {
    return false;
  }
  p->size = static_cast<int64_t>(a[0]);
  p->hash = a[1];
  p->incoming_as.device = b[0];
  p->incoming_as.inode = b[1];
  p->target_as.device = c[0];
  p->target_as.inode = c[1];
  p->target_as.size = static_cast<int64_t>(c[2]);
  p->target_as.mtime_ns = static_cast<int64_t>(c[3]);
  return !p->incoming.empty() && !p->target.empty();
}

Status cut_short() {
  return Status::damaged({}, "it is damaged or cut short");
}

// The record's placements; the failure when it is not whole (damaged) or
// not of this format (refused), in the words of the record's refusal.
Status parse(const std::string& text, std::vector<PlannedPlacement>* placements,
             bool* front_to_back) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return cut_short();
  if (line == kOldFirstLine) {
    return Status::refused({},
                           "it was written by an earlier version, without the files' identities");
  }
  *front_to_back = line == kFrontToBackLine;
  if ((line != kFirstLine && !*front_to_back) || !std::getline(in, line)) return cut_short();
  if (line != "1" && line != "2") return cut_short();
  const int count = line[0] - '0';
  for (int i = 0; i < count; ++i) {
    PlannedPlacement p;
    if (!parse_placement(in, &p)) return cut_short();
    placements->push_back(p);
  }
  const bool ends = std::getline(in, line) && line == kLastLine && !std::getline(in, line);
  return ends ? Status() : cut_short();
}

// The 64-bit FNV-1a of the whole file front to back, as the format before
// this one kept it; the failure when it cannot be read.
Status whole_file_hash(FileSystem& fs, const std::string& path, int64_t* size, uint64_t* hash) {
  std::unique_ptr<File> file;
  const Status opened = fs.open(path, OpenMode::kRead, &file);
  if (!opened.ok()) return opened.about(path);
  uint64_t h = 14695981039346656037ull;
  int64_t total = 0;
  std::vector<uint8_t> chunk(1 << 16);
  for (size_t got; (got = file->read(chunk.data(), chunk.size())) > 0;) {
    for (size_t i = 0; i < got; ++i) h = (h ^ chunk[i]) * 1099511628211ull;
    total += static_cast<int64_t>(got);
  }
  if (!file->ok()) return file->status().about(path);
  *size = total;
  *hash = h;
  return Status();
}

// The finished file stands at its name whole: the file the run made, with
// the content it had.
bool holds(FileSystem& fs, const PlannedPlacement& p, bool front_to_back) {
  const std::optional<FileIdentity> now = fs.identity(p.incoming);
  int64_t size;
  uint64_t hash;
  if (!now || !now->same_file(p.incoming_as)) return false;
  const Status read = front_to_back ? whole_file_hash(fs, p.incoming, &size, &hash)
                                    : hash_file(fs, p.incoming, &size, &hash);
  return read.ok() && size == p.size && hash == p.hash;
}

IntentFinding refused(const std::string& why) {
  IntentFinding f;
  f.verdict = Verdict::kRefused;
  f.why = why;
  return f;
}

bool ours(const std::vector<PlannedPlacement>& placements, const std::vector<OwnPlacement>& own) {
  if (placements.size() != own.size()) return false;
  for (size_t i = 0; i < own.size(); ++i) {
    if (placements[i].incoming != own[i].incoming || placements[i].target != own[i].target) {
      return false;
    }
  }
  return true;
}

// Every target of the record is its finished file already: the record's
// work is done, whoever's it is.
bool all_done(FileSystem& fs, const std::vector<PlannedPlacement>& placements) {
  for (const PlannedPlacement& p : placements) {
    const std::optional<FileIdentity> now = fs.identity(p.target);
    if (!now || !now->same_file(p.incoming_as)) return false;
  }
  return true;
}

// Judges a record that passed: what stands at each of its names now.
IntentFinding judge(FileSystem& fs, const std::vector<PlannedPlacement>& placements,
                    bool front_to_back) {
  IntentFinding f;
  bool whole = true;
  for (const PlannedPlacement& p : placements) {
    f.targets.push_back(p.target);
    const std::optional<FileIdentity> now = fs.identity(p.target);
    const bool placed = now && now->same_file(p.incoming_as);
    f.placed.push_back(placed);
    if (placed) continue;
    if (!now || *now != p.target_as) {
      f.changed.push_back(p.target);
    } else if (!holds(fs, p, front_to_back)) {
      whole = false;
    }
  }
  f.verdict = !f.changed.empty() ? Verdict::kChanged
              : whole            ? Verdict::kReady
                                 : Verdict::kIncomplete;
  return f;
}

IntentFinding examine(FileSystem& fs, const std::string& path, const std::vector<OwnPlacement>& own,
                      std::vector<PlannedPlacement>* placements) {
  if (!fs.exists(path) || own.empty()) return IntentFinding{};
  std::string text;
  const Status read =
      read_own_record(fs, path, own.front().target, kMaxPlacementRecordBytes, &text);
  if (!read.ok()) return refused(read.reason());
  bool front_to_back = false;
  const Status parsed = parse(text, placements, &front_to_back);
  if (!parsed.ok()) return refused(parsed.reason());
  if (all_done(fs, *placements)) {
    IntentFinding f;
    f.verdict = Verdict::kDone;
    for (const PlannedPlacement& p : *placements) f.targets.push_back(p.target);
    f.placed.assign(placements->size(), true);
    return f;
  }
  if (!ours(*placements, own)) {
    IntentFinding f;
    f.verdict = Verdict::kNotOurs;
    for (const PlannedPlacement& p : *placements) f.targets.push_back(p.target);
    return f;
  }
  return judge(fs, *placements, front_to_back);
}

// Renames one finished file over its target, with the target's owner, group
// and permission bits, and makes the rename durable.
// The owner goes by name only while the name is still the file the earlier
// run made.
Status place(FileSystem& fs, const PlannedPlacement& p) {
  std::unique_ptr<File> held;
  Status done = fs.open(p.incoming, OpenMode::kRead, &held);
  if (!done.ok()) return done;
  const std::optional<FileIdentity> id = held->identity();
  if (!id || !id->same_file(p.incoming_as)) {
    return Status::changed(p.incoming, p.incoming + " is no longer the file an earlier run made");
  }
  give_owner_of(fs, *held, p.incoming, p.target);
  uint32_t mode;
  if (fs.get_permissions(p.target, &mode)) done = fs.set_permissions(p.incoming, mode);
  if (done.ok()) done = fs.rename(p.incoming, p.target);
  if (done.ok()) done = fs.sync_directory(directory_of(p.target));
  return done;
}

}  // namespace

Status write_placement_intent(FileSystem& fs, const std::string& path, const std::string& temp_path,
                              const std::string& owner_of,
                              const std::vector<PlannedPlacement>& placements) {
  std::ostringstream text;
  text << kFirstLine << "\n" << placements.size() << "\n";
  for (const PlannedPlacement& p : placements) {
    if (p.incoming.find('\n') != std::string::npos || p.target.find('\n') != std::string::npos) {
      return Status::bad_argument(path, "a file name holds a line end");
    }
    text << p.incoming << "\n"
         << p.target << "\n"
         << p.size << " " << std::hex << p.hash << std::dec << "\n"
         << p.incoming_as.device << " " << p.incoming_as.inode << "\n"
         << p.target_as.device << " " << p.target_as.inode << " " << p.target_as.size << " "
         << p.target_as.mtime_ns << "\n";
  }
  text << kLastLine << "\n";
  const std::string bytes = text.str();
  if (static_cast<int64_t>(bytes.size()) > kMaxPlacementRecordBytes) {
    return Status::bad_argument(path, "the file names are too long for the record");
  }
  const Status written = write_own_record(fs, path, temp_path, owner_of, bytes);
  if (!written.ok()) return written;
  return fs.sync_directory(directory_of(path));
}

Status remove_placement_intent(FileSystem& fs, const std::string& path) {
  const Status removed = fs.remove(path);
  if (!removed.ok()) return removed;
  return fs.sync_directory(directory_of(path));
}

IntentFinding examine_placement_intent(FileSystem& fs, const std::string& path,
                                       const std::vector<OwnPlacement>& own) {
  std::vector<PlannedPlacement> placements;
  return examine(fs, path, own, &placements);
}

bool IntentRecovery::mixed() const {
  bool any = false, all = true;
  for (bool placed : finding.placed) {
    any |= placed;
    all &= placed;
  }
  return any && !all;
}

IntentRecovery recover_placement_intent(FileSystem& fs, const std::string& path,
                                        const std::vector<OwnPlacement>& own) {
  IntentRecovery r;
  std::vector<PlannedPlacement> placements;
  r.finding = examine(fs, path, own, &placements);
  using Outcome = IntentRecovery::Outcome;
  switch (r.finding.verdict) {
    case Verdict::kNone:
      return r;
    case Verdict::kDone:
      // A run that placed everything deletes its record without waiting
      // for the deletion to be durable: a power loss may bring it back.
      r.status = fs.remove(path);
      if (!r.status.ok()) r.outcome = Outcome::kFailed;
      return r;
    case Verdict::kRefused:
    case Verdict::kNotOurs:
    case Verdict::kChanged:
      r.outcome = Outcome::kRefused;
      return r;
    case Verdict::kIncomplete:
      // Nothing more of the record may land. The names deleted are the
      // run's own staging names, checked above.
      for (size_t i = 0; i < placements.size(); ++i) {
        if (!r.finding.placed[i] && fs.exists(placements[i].incoming)) {
          // One that stays is a staged name of the run's own, which the
          // next staging deletes first; the record goes all the same.
          (void)fs.remove(placements[i].incoming);
        }
      }
      r.status = remove_placement_intent(fs, path);
      r.outcome = r.status.ok() ? Outcome::kDropped : Outcome::kFailed;
      return r;
    case Verdict::kReady:
      break;
  }
  for (size_t i = 0; i < placements.size(); ++i) {
    if (r.finding.placed[i]) continue;
    r.status = place(fs, placements[i]);
    if (!r.status.ok()) {
      r.outcome = Outcome::kFailed;
      return r;
    }
    r.finding.placed[i] = true;
  }
  r.status = remove_placement_intent(fs, path);
  r.outcome = r.status.ok() ? Outcome::kCompleted : Outcome::kFailed;
  return r;
}

}  // namespace pelkaro
