// Writing a data file's successor beside it and putting it in its place so
// that the data file's path holds, at every instant, either the complete old
// file or the complete new one.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace pelkaro {

// Creates a new, empty file at `path` for reading and writing. A file left
// there by an earlier run is deleted first; the creation is exclusive and
// never follows a link, so nothing planted at the name is written through.
// Returns null (and the reason in *error) on failure.
std::unique_ptr<File> create_temp_file(FileSystem& fs, const std::string& path,
                                       std::string* error = nullptr);

// Makes a written file durable and closes it: sync, then close. Returns
// whether the file saw no failure from its opening to here; *error says what
// failed first.
bool finish_written_file(File& file, std::string* error = nullptr);

// Copies the whole of `from` into `to`, a new file made with
// create_temp_file, then syncs and closes it. Returns false (and the reason
// in *error) when anything failed; a half-made `to` is left for the caller.
bool copy_file(FileSystem& fs, const std::string& from, const std::string& to,
               std::string* error = nullptr);

// Puts the finished file `temp` in the place of `target`.
//  - `beside` empty: `temp` lies in the target's directory; it is given the
//    target's permission bits and renamed over the target, and the directory
//    is synced so that the new name is durable.
//  - otherwise `temp` lies elsewhere (a work directory, maybe on another file
//    system): its content is copied to `beside`, a new file in the target's
//    directory, which is synced and renamed over the target in the same way;
//    `temp` is then deleted.
// The target is never deleted first. Returns false, with the reason in *error,
// when anything failed: before the rename the target is as it was and a
// half-made `beside` is deleted; after it (a directory sync or the deletion of
// `temp` that failed) the target is already the new file.
bool replace_file(FileSystem& fs, const std::string& temp, const std::string& target,
                  const std::string& beside, std::string* error = nullptr);

}  // namespace pelkaro
