// One generation back (-bak): the data files a run replaced, kept beside
// them, and the record of what an undo (-undo) needs to check.
//
// Before a run replaces a data file it gives the file a second name beside
// it (a hard link, so nothing is copied; a copy where the file system has no
// hard links, or for a file the run writes over in place). The record, one
// file beside the message file, names each kept file with the data file it
// was, the data file as the run left it (device, inode, size, modification
// time) and the archive's length before and after the run. The steps, in the
// order the disk keeps them:
//   - the new kept files made (a kept file of the generation before at the
//     name is replaced);
//   - the record written under a temporary name, synced, and renamed over
//     the record before;
//   - the directory synced (with the placement record, for two files);
//   - only then the rename that replaces the data file;
//   - at the end of the run the record rewritten only when a file is not as
//     it said (a HEADER written in place, a file not placed), and the kept
//     files the record does not name deleted.
// Every record is checked against the files as they are: a crash before
// the new record stands leaves the record before, whose kept files are no
// longer the ones it names (refused); one after it, before the rename,
// leaves a record whose data files are still the old ones (refused, as
// "changed since"); nothing is ever put back that is not what it says.
//
// An undo marks the record first (durably), then cuts the archive back,
// renames the kept files over their data files and deletes the record. A run
// that finds a marked record finishes the undo: each data file is then
// either still as the run left it (its kept file there) or already the kept
// file, and the archive either its length after the run or before it.
//
// The record lies in a directory others may write: it is trusted only when
// it is a regular file, short, whole, owned by the message file's owner or
// root, and names exactly the run's own data files and the names beside
// them that this program keeps them under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pelkaro {

constexpr int64_t kMaxGenerationRecordBytes = 4096;

// A data file of the run and the name its kept generation has beside it
// (host paths, links resolved).
struct KeptName {
  std::string data;
  std::string kept;
};

struct GenerationPaths {
  std::string record;         // beside the message file
  std::string record_temp;    // the name it is written under first
  std::vector<KeptName> own;  // the message file first, then the users file
};

struct KeptFile {
  KeptName names;
  FileIdentity left_as;  // the data file as the run left it
  FileIdentity kept_as;  // the kept file: the data file before the run
};

struct KeptArchive {
  std::string path;
  FileIdentity left_as;        // the archive as the run left it (its length after)
  int64_t length_before = -1;  // -1: the run made it
};

struct Generation {
  std::vector<KeptFile> files;
  std::optional<KeptArchive> archive;
  bool undoing = false;  // an undo began and did not finish
};

// Gives `data` the second name `kept`: a hard link, or with `copy` (or where
// no link can be made) a durable copy with the data file's owner, group and
// mode. A file at `kept` is deleted first. The failure, if any.
Status keep_data_file(FileSystem& fs, const std::string& data, const std::string& kept, bool copy);

// Writes the record (under its temporary name, synced, renamed), and makes
// the names of its kept files in other directories durable first. With
// `sync_directory` false the caller syncs the record's directory before
// anything relies on it (the placement record's write does).
Status write_generation(FileSystem& fs, const GenerationPaths& paths, const Generation& generation,
                        bool sync_directory);

// Deletes the record durably, then the kept files of `paths.own`. A failure
// when the record cannot be deleted.
Status drop_generation(FileSystem& fs, const GenerationPaths& paths);

struct GenerationFinding {
  enum class Verdict {
    kNone,     // no record
    kRefused,  // not to be trusted (`why`)
    kNotOurs,  // it names other files than the run's own
    kChanged,  // a file is no longer as the run left it (`changed`: host paths)
    kReady,    // every file stands as the run left it (or, undoing, as the undo left it)
  };
  Verdict verdict = Verdict::kNone;
  std::string why;
  std::vector<std::string> changed;
  Generation generation;
};

// Judges the record against the run's own names without changing anything.
GenerationFinding examine_generation(FileSystem& fs, const GenerationPaths& paths);

// Puts the generation of a kReady finding back: the record marked, the
// archive cut back, the kept files renamed over their data files, the record
// deleted. The first failure stops it: the marked record stays for the
// next run to finish.
Status undo_generation(FileSystem& fs, const GenerationPaths& paths, Generation generation);

}  // namespace pelkaro
