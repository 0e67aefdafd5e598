/*
 * Writes, reads back and acts on a small text record that ties each replaced data file to the
 * earlier file kept beside it. write_generation and examine_generation are two ends of one line
 * format, so record_text and parse must change together. Everything rests on comparing file
 * identities: the examination compares them with the files as they stand, and undo_generation
 * takes the Generation it found. The undo can be repeated after a stop at any step, because each
 * step first looks whether it was already done and the marked record goes last.
 */
#include "storage/generation.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/host_path.h"
#include "storage/own_record.h"
#include "storage/safe_replace.h"
#include "storage/staged_file.h"

namespace pelkaro {
namespace {

using Verdict = GenerationFinding::Verdict;

// These words are both written and compared whole when read, so changing one makes every record
// already on disk refused.
constexpr const char* kFirstLine = "PELKARO generation 1";
constexpr const char* kKept = "kept";
constexpr const char* kUndoing = "undoing";
constexpr const char* kLastLine = "end";

// The order of the four numbers is the one parse_identity reads back; for the archive a fifth, the
// length before the run, follows on the same line.
std::string identity_line(const FileIdentity& id) {
  return std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
         std::to_string(id.size) + " " + std::to_string(id.mtime_ns);
}

// A line of `count` decimal numbers, the last one (only) allowed a sign.
bool numbers(const std::string& line, std::vector<int64_t>* out, size_t count) {
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    // The word being read is the last when the ones stored so far plus it make `count`: with count
    // 5, the fifth word comes when out holds 4. Surplus words are still stored, and the size check
    // at the end then fails the line.
    const bool last = out->size() + 1 == count;
    if (word[0] == '+' || (word[0] == '-' && !last)) return false;
    // strtoll tells of an overflow only through errno and never clears it, so an earlier failure
    // would otherwise reject a good number. The test of *end refuses trailing characters, as in
    // "12x", and a lone "-", where nothing is converted.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out->push_back(value);
  }
  return out->size() == count;
}

bool parse_identity(const std::string& line, FileIdentity* id, int64_t* extra = nullptr) {
  std::vector<int64_t> n;
  // The size check comes first, so n[0] to n[2] are read only when they exist. The one place that
  // may be negative is the last: the time without `extra`, or with it the archive's length, where
  // -1 has a meaning.
  if (!numbers(line, &n, extra ? 5 : 4) || n[0] < 0 || n[1] < 0 || n[2] < 0) return false;
  id->device = static_cast<uint64_t>(n[0]);
  id->inode = static_cast<uint64_t>(n[1]);
  id->size = n[2];
  id->mtime_ns = n[3];
  if (extra) *extra = n[4];
  return true;
}

std::string record_text(const Generation& g) {
  std::ostringstream text;
  text << kFirstLine << "\n" << (g.undoing ? kUndoing : kKept) << "\n" << g.files.size() << "\n";
  for (const KeptFile& f : g.files) {
    text << f.names.data << "\n"
         << f.names.kept << "\n"
         << identity_line(f.left_as) << "\n"
         << identity_line(f.kept_as) << "\n";
  }
  if (g.archive) {
    text << "archive\n"
         << g.archive->path << "\n"
         << identity_line(g.archive->left_as) << " " << g.archive->length_before << "\n";
  } else {
    text << "no archive\n";
  }
  text << kLastLine << "\n";
  return text.str();
}

bool parse_files(std::istringstream& in, Generation* g) {
  std::string line;
  // Only the exact lines "1" and "2" pass, which bounds the loop and makes the digit arithmetic
  // below valid. On a later failure the files parsed so far stay in *g, so the result is usable
  // only after true.
  if (!std::getline(in, line) || (line != "1" && line != "2")) return false;
  for (int i = 0, count = line[0] - '0'; i < count; ++i) {
    KeptFile f;
    std::string left, kept;
    if (!std::getline(in, f.names.data) || !std::getline(in, f.names.kept) ||
        !std::getline(in, left) || !std::getline(in, kept) || !parse_identity(left, &f.left_as) ||
        !parse_identity(kept, &f.kept_as)) {
      return false;
    }
    g->files.push_back(f);
  }
  return true;
}

bool parse(const std::string& text, Generation* g) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine || !std::getline(in, line)) return false;
  if (line != kKept && line != kUndoing) return false;
  g->undoing = line == kUndoing;
  if (!parse_files(in, g) || !std::getline(in, line)) return false;
  if (line == "archive") {
    KeptArchive a;
    std::string ids;
    if (!std::getline(in, a.path) || !std::getline(in, ids) ||
        !parse_identity(ids, &a.left_as, &a.length_before) || a.length_before < -1) {
      return false;
    }
    g->archive = a;
  } else if (line != "no archive") {
    return false;
  }
  // The last line shows that the record is whole. Nothing may follow it: even one more empty line
  // makes the final getline succeed and the record fail.
  return std::getline(in, line) && line == kLastLine && !std::getline(in, line);
}

// The data name and kept name must match as a pair. The record may name fewer files than `own`, so
// one listing only the first of two still counts as ours, but one listing no file does not.
bool ours(const Generation& g, const std::vector<KeptName>& own) {
  for (const KeptFile& f : g.files) {
    bool found = false;
    for (const KeptName& n : own) found |= n.data == f.names.data && n.kept == f.names.kept;
    if (!found) return false;
  }
  return !g.files.empty();
}

// A file already put back by an undo: the data file is the kept one and the
// kept name is gone.
bool put_back(FileSystem& fs, const KeptFile& f) {
  const std::optional<FileIdentity> data = fs.identity(f.names.data);
  // Both halves are needed. A rename carries the kept file's identity to the data name, but with a
  // hard link the two names share that identity before any replacement too, and only the missing
  // kept name tells the cases apart.
  return data && *data == f.kept_as && !fs.exists(f.names.kept);
}

// The name of the file of `f` that is no longer as the run left it (the
// data file first), or empty when both are.
std::string not_as_left(FileSystem& fs, const KeptFile& f) {
  const std::optional<FileIdentity> data = fs.identity(f.names.data);
  const std::optional<FileIdentity> kept = fs.identity(f.names.kept);
  if (!data || *data != f.left_as) return f.names.data;
  if (!kept || *kept != f.kept_as) return f.names.kept;
  return "";
}

// The archive is still the file the run appended to, and its length says
// whether the undo may cut it (the one the run left, or undoing, the one
// before the run).
bool archive_changed(FileSystem& fs, const Generation& g) {
  if (!g.archive) return false;
  const std::optional<FileIdentity> now = fs.identity(g.archive->path);
  if (!now || !now->same_file(g.archive->left_as)) return false;  // another file: left alone
  // With 1000 bytes before the run and 1500 after, 1500 is unchanged, 1200 is changed, and 1000 is
  // accepted only when an undo had begun, since its cut may already have happened.
  return now->size != g.archive->left_as.size &&
         !(g.undoing && now->size == g.archive->length_before);
}

Status cut_back(FileSystem& fs, const KeptArchive& a) {
  const std::optional<FileIdentity> now = fs.identity(a.path);
  // A missing, replaced or already cut archive is success with nothing done, which lets an
  // interrupted undo run this again: after a cut from 1500 to 1000 bytes, the second call sees
  // 1000 and leaves it.
  if (!now || !now->same_file(a.left_as) || now->size != a.left_as.size) return Status();
  if (a.length_before < 0) return fs.remove(a.path);
  std::unique_ptr<File> file;
  const Status opened = fs.open(a.path, OpenMode::kReadWrite, &file);
  if (!opened.ok()) return opened;
  file->truncate(a.length_before);
  return finish_written_file(*file).about(a.path);
}

// Removes `path` when something stands there, on a way out or as a tidying
// whose failure changes nothing: a name that stays is deleted before its
// next use (keep_data_file, write_own_record).
void remove_if_there(FileSystem& fs, const std::string& path) {
  if (fs.exists(path)) (void)fs.remove(path);
}

}  // namespace

Status keep_data_file(FileSystem& fs, const std::string& data, const std::string& kept, bool copy) {
  Status done;
  // The old name must go first, because a hard link cannot be made over an existing name.
  if (fs.exists(kept) && !(done = fs.remove(kept)).ok()) return done;
  // Where no link can be made, a copy does instead.
  if (!copy && fs.link(data, kept).ok()) return Status();
  if (!(done = copy_file(fs, data, kept)).ok()) {
    remove_if_there(fs, kept);
    return done;
  }
  std::unique_ptr<File> made;
  if (!(done = fs.open(kept, OpenMode::kRead, &made)).ok()) return done;
  give_owner_of(fs, *made, kept, data);
  uint32_t mode;
  if (!fs.get_permissions(data, &mode)) return Status();
  // The mode is set after the owner, since a change of owner can clear mode bits.
  return fs.set_permissions(kept, mode);
}

Status write_generation(FileSystem& fs, const GenerationPaths& paths, const Generation& generation,
                        bool sync_directory) {
  const std::string bytes = record_text(generation);
  // Checked before anything is written, against the same limit examine_generation passes when it
  // reads, so no record is written that would be too long to read back.
  if (static_cast<int64_t>(bytes.size()) > kMaxGenerationRecordBytes) {
    return Status::bad_argument(paths.record, "the file names are too long for the record");
  }
  Status done;
  for (const KeptFile& f : generation.files) {
    // A kept name in the record's own directory is left to the sync of that directory, here at the
    // end or by the caller.
    const std::string dir = directory_of(f.names.kept);
    if (dir != directory_of(paths.record) && !(done = fs.sync_directory(dir)).ok()) return done;
  }
  // No model, no owner given: an empty name has no owner.
  const std::string owner_of = paths.own.empty() ? std::string() : paths.own.front().data;
  done = write_own_record(fs, paths.record, paths.record_temp, owner_of, bytes);
  if (!done.ok() || !sync_directory) return done;
  return fs.sync_directory(directory_of(paths.record));
}

namespace {

// The record deleted, and its deletion made durable.
Status remove_record(FileSystem& fs, const std::string& record) {
  const Status removed = fs.remove(record);
  if (!removed.ok()) return removed;
  return fs.sync_directory(directory_of(record));
}

}  // namespace

Status drop_generation(FileSystem& fs, const GenerationPaths& paths) {
  // The record goes first and durably, so that a crash midway leaves stray kept files rather than
  // a record naming files that are gone. The names deleted next come from `paths.own`, so this
  // works even for a record that cannot be parsed.
  if (fs.exists(paths.record)) {
    const Status removed = remove_record(fs, paths.record);
    if (!removed.ok()) return removed;
  }
  for (const KeptName& n : paths.own) remove_if_there(fs, n.kept);
  remove_if_there(fs, paths.record_temp);
  return Status();
}

GenerationFinding examine_generation(FileSystem& fs, const GenerationPaths& paths) {
  GenerationFinding f;
  if (!fs.exists(paths.record) || paths.own.empty()) return f;
  std::string text;
  const Status read =
      read_own_record(fs, paths.record, paths.own.front().data, kMaxGenerationRecordBytes, &text);
  f.why = read.reason();
  if (read.ok() && !parse(text, &f.generation)) f.why = "it is damaged or cut short";
  if (!f.why.empty()) {
    f.verdict = Verdict::kRefused;
    return f;
  }
  if (!ours(f.generation, paths.own)) {
    f.verdict = Verdict::kNotOurs;
    return f;
  }
  for (const KeptFile& k : f.generation.files) {
    const std::string changed = not_as_left(fs, k);
    // In a begun undo a file already moved back no longer matches left_as, yet is as it should be;
    // without this exception an interrupted undo would be judged kChanged and could not be
    // finished.
    if (!changed.empty() && !(f.generation.undoing && put_back(fs, k))) {
      f.changed.push_back(changed);
    }
  }
  if (archive_changed(fs, f.generation)) f.changed.push_back(f.generation.archive->path);
  f.verdict = f.changed.empty() ? Verdict::kReady : Verdict::kChanged;
  return f;
}

Status undo_generation(FileSystem& fs, const GenerationPaths& paths, Generation generation) {
  Status done;
  if (!generation.undoing) {
    // The mark must be durable before the first change. After a cut or a rename the files no
    // longer match the record, and only the mark makes the next examination accept them.
    generation.undoing = true;
    if (!(done = write_generation(fs, paths, generation, true)).ok()) return done;
  }
  if (generation.archive && !(done = cut_back(fs, *generation.archive)).ok()) return done;
  for (const KeptFile& f : generation.files) {
    if (put_back(fs, f)) continue;
    if (!(done = fs.rename(f.names.kept, f.names.data)).ok()) return done;
  }
  // The renames and the archive's removal are made durable before the record goes. Were it deleted
  // first, a crash could bring back the old names with no record left to finish from.
  std::vector<std::string> dirs;
  for (const KeptFile& f : generation.files) dirs.push_back(directory_of(f.names.data));
  if (generation.archive) dirs.push_back(directory_of(generation.archive->path));
  for (const std::string& dir : dirs) {
    if (!(done = fs.sync_directory(dir)).ok()) return done;
  }
  // A record of the mark that a crash left under its temporary name goes too.
  remove_if_there(fs, paths.record_temp);
  return remove_record(fs, paths.record);
}

}  // namespace pelkaro
