// The building blocks of every file the program writes anew: exclusive
// creation that never follows a link, a checked sync and close, and a checked
// copy. StagedFile puts them together for a data file's successor.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace pelkaro {

// Creates a new, empty file at `path` for reading and writing. A file left
// there by an earlier run is deleted first; the creation is exclusive and
// never follows a link, so nothing planted at the name is written through.
// The file goes into *file; on failure *file is null.
Status create_temp_file(FileSystem& fs, const std::string& path, std::unique_ptr<File>* file);

// Makes a written file durable and closes it: sync, then close. Ok when the
// file saw no failure from its opening to here, else the first failure
// (about no file: the caller knows the name).
Status finish_written_file(File& file);

// Copies the whole of `from` into `to`, a new file made with
// create_temp_file, then syncs and closes it. The first failure when
// anything failed; a half-made `to` is left for the caller.
Status copy_file(FileSystem& fs, const std::string& from, const std::string& to);

}  // namespace pelkaro
