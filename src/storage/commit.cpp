#include "storage/commit.h"

#include <algorithm>

#include "platform/host_path.h"

namespace pelkaro {
namespace {

using Placement = StagedFile::Placement;

void add_directory(std::vector<std::string>& dirs, const std::string& path) {
  const std::string dir = directory_of(path);
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
}

// The record of the placements about to be made: each successor's length,
// content hash and identity, and each data file as the run read it. The
// names must be the ones the next run derives for itself, or it would
// refuse the record.
Status write_record(FileSystem& fs, const std::vector<StagedFile*>& successors,
                    const RecordPaths& paths) {
  std::vector<PlannedPlacement> all(successors.size());
  std::vector<std::string> other_dirs;
  for (size_t i = 0; i < all.size(); ++i) {
    PlannedPlacement& p = all[i];
    StagedFile& s = *successors[i];
    p.incoming = s.incoming();
    p.target = s.target();
    if (paths.own.size() != all.size() || p.incoming != paths.own[i].incoming ||
        p.target != paths.own[i].target) {
      return Status::bad_argument(p.incoming, "the staged file " + p.incoming +
                                                  " is not where the next run would look for it");
    }
    const Status beside = s.bring_beside();
    if (!beside.ok()) return beside;
    const std::optional<FileIdentity> made = fs.identity(p.incoming);
    if (!made || !s.expected_target() || !s.content(&p.size, &p.hash).ok()) {
      return Status::io_error(p.incoming, "the staged file " + p.incoming + " cannot be read");
    }
    p.incoming_as = *made;
    p.target_as = *s.expected_target();
    if (directory_of(p.incoming) != directory_of(paths.record))
      add_directory(other_dirs, p.incoming);
  }
  // A successor the record names must be there after a power loss: its
  // directory is made durable first (the record's own with the record).
  for (const std::string& dir : other_dirs) {
    const Status synced = fs.sync_directory(dir);
    if (!synced.ok()) return synced;
  }
  return write_placement_intent(fs, paths.record, paths.temp, all[0].target, all);
}

// The renames, in order, until one fails; how many were made.
size_t rename_all(const std::vector<StagedFile*>& successors, std::vector<Placed>& placed) {
  for (size_t i = 0; i < successors.size(); ++i) {
    Placed& p = placed[i];
    p.tried = true;
    p.placement = successors[i]->prepare(&p.status);
    p.replaced_links = successors[i]->replaced_links();
    if (p.placement != Placement::kPlaced) return i;
    if (!(p.status = successors[i]->rename_over_target()).ok()) {
      p.placement = Placement::kNotPlaced;
      return i;
    }
  }
  return successors.size();
}

// One sync for each directory a rename went into, then the temporary files
// of a work directory deleted; a failure makes the placement not durable.
void make_durable(FileSystem& fs, const std::vector<StagedFile*>& successors, size_t made,
                  std::vector<Placed>& placed) {
  std::vector<std::string> dirs;
  for (size_t i = 0; i < made; ++i) add_directory(dirs, successors[i]->target());
  for (const std::string& dir : dirs) {
    const Status synced = fs.sync_directory(dir);
    if (synced.ok()) continue;
    for (size_t i = 0; i < made; ++i) {
      if (directory_of(successors[i]->target()) != dir) continue;
      placed[i].placement = Placement::kNotDurable;
      placed[i].status = synced;
    }
  }
  for (size_t i = 0; i < made; ++i) {
    Placed& p = placed[i];
    const bool durable = p.placement == Placement::kPlaced;
    const Status tidied = successors[i]->tidy();
    if (tidied.ok()) continue;
    // A sync that failed first is what the placement hears of.
    if (durable) p.status = tidied;
    p.placement = Placement::kNotDurable;
  }
}

}  // namespace

Committed commit_successors(FileSystem& fs, const std::vector<StagedFile*>& successors,
                            const RecordPaths* record) {
  Committed c;
  c.placed.resize(successors.size());
  for (size_t i = 0; i < successors.size(); ++i) {
    Placed& p = c.placed[i];
    if (successors[i]->synced() || (p.status = successors[i]->finish()).ok()) continue;
    p.tried = true;
    return c;
  }
  // With a record, a data file the board changed meanwhile is found before
  // anything moves, while every file can still stay as it was.
  if (record) {
    for (size_t i = 0; i < successors.size(); ++i) {
      const std::optional<FileIdentity>& as_read = successors[i]->expected_target();
      if (!as_read || fs.identity(successors[i]->target()) == *as_read) continue;
      c.placed[i].tried = true;
      c.placed[i].placement = Placement::kTargetChanged;
      c.changed_before_record = true;
      return c;
    }
  }
  if (record && !(c.record_status = write_record(fs, successors, *record)).ok()) {
    c.record_not_written = true;
    return c;
  }
  const size_t made = rename_all(successors, c.placed);
  make_durable(fs, successors, made, c.placed);
  if (!record) return c;
  if (made == 0) {
    // Nothing landed: the record goes, durably, so that no later run
    // finishes what this one decided against.
    // One that stays is refused by the next run, which finds every target
    // still the file it names as read, and settles nothing wrongly.
    (void)remove_placement_intent(fs, record->record);
  } else if (made < successors.size()) {
    successors[made]->keep_for_recovery();
    c.record_kept = true;
  } else if (!(c.record_status = fs.remove(record->record)).ok()) {
    c.record_not_deleted = true;
  }
  return c;
}

}  // namespace pelkaro
