#include "program/generation_run.h"

#include "base/exit_codes.h"
#include "base/file_names.h"
#include "platform/host_path.h"
#include "program/failure_table.h"
#include "storage/successor_names.h"
#include "users/placement_record.h"

namespace pelkaro {
namespace {

using Verdict = GenerationFinding::Verdict;

constexpr const char* kKeptMsgExt = ".$$B";
constexpr const char* kKeptUsersExt = ".$$C";
constexpr const char* kRecordExt = ".$$G";
constexpr const char* kRecordTempExt = ".$$H";

// The host path of NAME`ext` beside the data file `name` (links resolved).
std::optional<std::pair<std::string, std::string>> beside(FileSystem& fs, const std::string& name,
                                                          const char* ext) {
  const std::optional<SuccessorNames> n = successor_names(fs, name, std::nullopt, ext);
  if (!n || !n->lies_beside) return std::nullopt;
  return std::make_pair(n->target, n->temp_path);
}

std::vector<std::string> own_names(const RunOptions& o) {
  std::vector<std::string> names = {*o.msg_file_name};
  if (o.user_file_name) names.push_back(*o.user_file_name);
  return names;
}

std::string record_name(const RunOptions& o) {
  return with_extension(*o.msg_file_name, kRecordExt);
}

bool same_generation(const Generation& a, const Generation& b) {
  if (a.files.size() != b.files.size() || a.archive.has_value() != b.archive.has_value()) {
    return false;
  }
  for (size_t i = 0; i < a.files.size(); ++i) {
    const KeptFile& x = a.files[i];
    const KeptFile& y = b.files[i];
    if (x.names.data != y.names.data || x.names.kept != y.names.kept || x.left_as != y.left_as ||
        x.kept_as != y.kept_as) {
      return false;
    }
  }
  return !a.archive ||
         (a.archive->path == b.archive->path && a.archive->left_as == b.archive->left_as &&
          a.archive->length_before == b.archive->length_before);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

// The names of the data files a finding holds, as the command line gave them.
std::vector<std::string> typed(const std::vector<std::string>& paths, const GenerationPaths& p,
                               const RunOptions& o, const Generation& g) {
  const std::vector<std::string> names = own_names(o);
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    std::string name = path;  // the archive: its host path
    for (size_t i = 0; i < p.own.size() && i < names.size(); ++i) {
      if (p.own[i].data == path) name = names[i];
    }
    if (g.archive && g.archive->path == path) name = "the archive " + path;
    out.push_back(name);
  }
  return out;
}

Failure failure(FailedStep step, Status status, std::string detail = {}) {
  return Failure{step, std::move(status), std::move(detail)};
}

}  // namespace

std::optional<GenerationPaths> generation_paths(const RunOptions& o, FileSystem& fs) {
  if (!o.msg_file_name) return std::nullopt;
  GenerationPaths p;
  const auto record = beside(fs, *o.msg_file_name, kRecordExt);
  const auto temp = beside(fs, *o.msg_file_name, kRecordTempExt);
  const auto msg = beside(fs, *o.msg_file_name, kKeptMsgExt);
  if (!record || !temp || !msg) return std::nullopt;
  p.record = record->second;
  p.record_temp = temp->second;
  p.own.push_back({msg->first, msg->second});
  if (o.user_file_name) {
    const auto users = beside(fs, *o.user_file_name, kKeptUsersExt);
    if (!users) return std::nullopt;
    p.own.push_back({users->first, users->second});
  }
  return p;
}

GenerationKeeper::GenerationKeeper(const RunOptions& o, FileSystem& fs, Reporter& report)
    : on_(o.keep_generation && o.msg_file_name), dry_run_(o.dry_run), fs_(fs), report_(report) {
  if (!on_) return;
  paths_ = generation_paths(o, fs);
  names_ = own_names(o);
}

Failure GenerationKeeper::names_too_long() const {
  return failure(FailedStep::kGenerationNamesTooLong,
                 Status::bad_argument(names_[0], "the kept names are too long"));
}

Failure GenerationKeeper::add(const std::string& data, bool copy,
                              const std::optional<FileIdentity>& left) {
  for (const Entry& e : kept_) {
    if (e.file.names.data == data) return {};
  }
  for (size_t i = 0; i < paths_->own.size(); ++i) {
    if (paths_->own[i].data != data) continue;
    Entry e;
    e.file.names = paths_->own[i];
    e.name = names_[i];
    const std::optional<FileIdentity> before = fs_.identity(data);
    if (!before) return {};  // nothing there to keep
    const Status kept_file =
        dry_run_ ? Status() : keep_data_file(fs_, data, e.file.names.kept, copy);
    if (!kept_file.ok()) return failure(FailedStep::kKeepFailed, kept_file.about(e.name));
    const std::optional<FileIdentity> kept = dry_run_ ? before : fs_.identity(e.file.names.kept);
    if (!kept) {
      return failure(FailedStep::kKeepFailed,
                     Status::not_found(e.name, "the kept file is gone from beside it"));
    }
    e.before = *before;
    e.file.kept_as = *kept;
    e.file.left_as = left ? *left : *before;
    kept_.push_back(e);
    return {};
  }
  return {};  // not a file of the generation
}

Failure GenerationKeeper::write(const std::optional<ArchiveAppend>& archived, bool sync_directory) {
  if (dry_run_) return {};
  Generation g;
  for (const Entry& e : kept_) g.files.push_back(e.file);
  if (archived && archived->left_as) {
    // By its whole path: an undo may run from another directory.
    g.archive =
        KeptArchive{fs_.real_path(archived->path), *archived->left_as, archived->length_before};
  }
  if (written_ && same_generation(*written_, g)) return {};
  written_ = g;
  const Status written = write_generation(fs_, *paths_, g, sync_directory);
  if (written.ok()) return {};
  written_.reset();
  return failure(FailedStep::kKeptFileWrite, written.about(with_extension(names_[0], kRecordExt)));
}

// The generation kept before is replaced from the first file kept on: its
// record, until the new one takes its name, names kept files that are no
// longer the ones it describes, and an undo refuses it.
Failure GenerationKeeper::keep(const std::vector<StagedFile*>& successors,
                               const std::optional<ArchiveAppend>& archived) {
  if (!on_) return {};
  if (!paths_) return names_too_long();
  begun_ = true;
  for (StagedFile* s : successors) {
    Status done = s->synced() ? Status() : s->finish();
    if (done.ok()) done = s->bring_beside();
    if (!done.ok()) return failure(FailedStep::kKeptFileWrite, done.about(s->target()));
    if (Failure f = add(s->target(), false, fs_.identity(s->incoming())); f.failed()) return f;
    for (const Entry& e : kept_) {
      if (e.file.names.data == s->target() && e.file.kept_as.same_file(e.before)) {
        s->count_own_link();
      }
    }
  }
  // Two successors are placed under the record of both placements, which
  // syncs the message file's directory, this record's, before any rename.
  return write(archived, successors.size() < 2);
}

Failure GenerationKeeper::keep_copy(const std::string& name) {
  if (!on_) return {};
  if (!paths_) return names_too_long();
  begun_ = true;
  Failure f = add(fs_.real_path(resolve_existing(fs_, name)), true, std::nullopt);
  return f.failed() ? f : write(std::nullopt, true);
}

Failure GenerationKeeper::settle(const std::optional<ArchiveAppend>& archived) {
  if (!on_ || !begun_) return {};
  // A placement left for the next run to finish (NAME.$$I): the record
  // stays as written before it, naming the files as they will be.
  const std::optional<PlacementRecordFiles> pending = placement_record_files(
      fs_, names_[0], names_.size() > 1 ? std::optional(names_[1]) : std::nullopt);
  if (!dry_run_ && pending && fs_.exists(pending->record)) return {};
  std::vector<Entry> changed;
  for (Entry& e : kept_) {
    const std::optional<FileIdentity> now = fs_.identity(e.file.names.data);
    if (now && *now == e.before) {
      // Not needed any more; one that stays is replaced by the next -bak.
      if (!dry_run_ && fs_.exists(e.file.names.kept)) (void)fs_.remove(e.file.names.kept);
      continue;
    }
    if (now) e.file.left_as = *now;
    changed.push_back(e);
    if (dry_run_) {
      report_.report(
          "Would keep " + e.name + " as it was beside it (" +
              with_extension(
                  e.name, e.file.names.kept == paths_->own[0].kept ? kKeptMsgExt : kKeptUsersExt) +
              ").",
          true, LogLevel::kRun);
    }
  }
  kept_ = changed;
  if (dry_run_) return {};
  if (kept_.empty()) {
    // Nothing kept: a record that stays names files as this run left them,
    // which an undo would put back unchanged.
    (void)drop_generation(fs_, *paths_);
    return {};
  }
  std::optional<ArchiveAppend> left = archived;
  if (left) left->left_as = fs_.identity(left->path);
  if (Failure f = write(left, true); f.failed()) return f;
  // A kept file of the generation before that this one does not name.
  for (const KeptName& n : paths_->own) {
    bool named = false;
    for (const Entry& e : kept_) named |= e.file.names.kept == n.kept;
    // Named by no record now: one that stays is replaced by the next -bak.
    if (!named && fs_.exists(n.kept)) (void)fs_.remove(n.kept);
  }
  return {};
}

Failure finish_interrupted_undo(const RunOptions& o, FileSystem& fs, Reporter& report,
                                bool* finished) {
  *finished = false;
  // Every run looks: the one name first, the others only when it stands.
  if (!o.msg_file_name) return {};
  const auto record = beside(fs, *o.msg_file_name, kRecordExt);
  if (!record || !fs.exists(record->second)) return {};
  const std::optional<GenerationPaths> paths = generation_paths(o, fs);
  if (!paths || !fs.exists(paths->record)) return {};
  const GenerationFinding f = examine_generation(fs, *paths);
  if (f.verdict != Verdict::kReady || !f.generation.undoing) return {};
  const Status undone = o.dry_run ? Status() : undo_generation(fs, *paths, f.generation);
  if (!undone.ok()) {
    return failure(FailedStep::kUndoInterruptedFailed, undone.about(record_name(o)));
  }
  report.report((o.dry_run ? "Would finish" : "Finished") +
                    std::string(" the undo that an earlier run left unfinished (") +
                    record_name(o) + ").",
                true, LogLevel::kRepair);
  *finished = true;
  return {};
}

namespace {

// Why -undo puts nothing back, when it does not.
Failure undo_refused(const GenerationFinding& f, const std::optional<GenerationPaths>& paths,
                     const RunOptions& o, const std::string& record) {
  switch (f.verdict) {
    case Verdict::kNone:
      return failure(FailedStep::kUndoNoGeneration, Status::not_found(record, "no generation"));
    case Verdict::kRefused:
      return failure(FailedStep::kUndoRefused, Status::refused(record, f.why));
    case Verdict::kNotOurs:
      return failure(FailedStep::kUndoNotOurs, Status::refused(record, "other files"));
    case Verdict::kChanged:
      return failure(FailedStep::kUndoChanged, Status::changed(record),
                     joined(typed(f.changed, *paths, o, f.generation)));
    case Verdict::kReady:
      break;
  }
  return {};
}

}  // namespace

Failure undo_last_generation(const RunOptions& o, FileSystem& fs, Reporter& report) {
  const std::optional<GenerationPaths> paths = generation_paths(o, fs);
  const std::string record = o.msg_file_name ? record_name(o) : "";
  const GenerationFinding f = paths ? examine_generation(fs, *paths) : GenerationFinding{};
  if (Failure refused = undo_refused(f, paths, o, record); refused.failed()) return refused;
  std::vector<std::string> data;
  for (const KeptFile& k : f.generation.files) data.push_back(k.names.data);
  const std::string what = joined(typed(data, *paths, o, f.generation));
  // The archive is cut back only while it is the file the run appended to.
  const std::optional<KeptArchive>& archive = f.generation.archive;
  const std::optional<FileIdentity> archive_now =
      archive ? fs.identity(archive->path) : std::nullopt;
  const bool archive_ours = archive_now && archive_now->same_file(archive->left_as);
  const Status undone = o.dry_run ? Status() : undo_generation(fs, *paths, f.generation);
  if (!undone.ok()) {
    // Only the last step, the record's deletion made durable, can fail
    // after the record is gone.
    return failure(
        fs.exists(paths->record) ? FailedStep::kUndoNotPutBack : FailedStep::kUndoNotDurable,
        undone.about(record), what);
  }
  std::string text = (o.dry_run ? "Would put back " : "Put back ") + what +
                     " as they were before the last -bak run";
  if (f.generation.files.size() == 1) text = text.replace(text.find(" they were"), 10, " it was");
  if (archive) {
    text += archive_ours ? "; the archive cut back"
                         : "; the archive " + archive->path +
                               " left as it is (no longer the file that run appended to)";
  }
  report.report(text + ".", true, LogLevel::kRun);
  return {};
}

}  // namespace pelkaro
