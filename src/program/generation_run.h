// -bak and -undo in a run: the generation a run keeps of the data files it
// replaces, and putting it back (storage/generation.h has the protocol).
//
// The names, derived from each data file's own name like every file beside
// it: the message file is kept as NAME.$$B, the users file as NAME.$$C, and
// the record of the generation is NAME.$$G beside the message file (written
// as NAME.$$H first).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/reporter.h"
#include "platform/file_system.h"
#include "program/options.h"
#include "purge/archive.h"
#include "storage/generation.h"
#include "storage/staged_file.h"

namespace pelkaro {

// The record and the kept names for the run's -m (and -u); none without -m
// or when a derived name is too long.
std::optional<GenerationPaths> generation_paths(const RunOptions& o, FileSystem& fs);

// The generation of one -bak run, kept as the run goes: the first file it
// keeps replaces the generation kept before, each later one is added.
class GenerationKeeper {
 public:
  GenerationKeeper(const RunOptions& o, FileSystem& fs, Reporter& report);

  // Before successors take their data files' places: keeps each data file
  // not kept yet (a hard link) and writes the record. The failure, unsaid,
  // when it cannot: the run must not place them.
  Failure keep(const std::vector<StagedFile*>& successors,
               const std::optional<ArchiveAppend>& archived);
  // Before the data file at `name` is written over in place: keeps a copy;
  // the failure, unsaid, when it cannot.
  Failure keep_copy(const std::string& name);
  // At the end of the run: a kept file whose data file stayed as it was
  // leaves the generation; the record gets the files as the run left them.
  // A dry run says what it would keep. The failure, unsaid, when the record
  // cannot be written: the generation is then not kept.
  Failure settle(const std::optional<ArchiveAppend>& archived);

 private:
  struct Entry {
    KeptFile file;
    FileIdentity before;  // the data file when it was kept
    std::string name;     // as the reports show it
  };
  Failure add(const std::string& data, bool copy, const std::optional<FileIdentity>& left);
  Failure write(const std::optional<ArchiveAppend>& archived, bool sync_directory);
  // Without paths_: the kept names cannot be formed.
  Failure names_too_long() const;

  bool on_;
  bool dry_run_;
  FileSystem& fs_;
  Reporter& report_;
  std::optional<GenerationPaths> paths_;
  std::vector<std::string> names_;  // -m, -u as given, in the order of paths_->own
  std::vector<Entry> kept_;
  std::optional<Generation> written_;  // the record as last written
  bool begun_ = false;
};

// A marked record of an undo that did not finish: finished now, and said
// (*finished); a dry run says it would. The failure, unsaid, when it cannot
// be finished now.
Failure finish_interrupted_undo(const RunOptions& o, FileSystem& fs, Reporter& report,
                                bool* finished);

// -undo: puts the last -bak run's generation back and says so; the failure,
// unsaid, when it refuses or cannot.
Failure undo_last_generation(const RunOptions& o, FileSystem& fs, Reporter& report);

}  // namespace pelkaro
