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

}  // namespace pelkaro
