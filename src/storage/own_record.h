// A small record of the program's own beside a data file (the record of two
// placements, the record of a kept generation). Others may write in that
// directory, so a record is read back only when it is one of ours, and it is
// written whole under a temporary name before it takes its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace pelkaro {

// Reads the record at `path`, of at most `max_bytes`: ok with its text in
// *text, or why it is not trusted (kRefused: a link, a foreign owner, too
// long; else it cannot be read), the reason worded for a refusal. It must
// not be a symbolic link, must open as a regular file and must belong to
// the owner of `data_file` or to root.
Status read_own_record(FileSystem& fs, const std::string& path, const std::string& data_file,
                       int64_t max_bytes, std::string* text);

// Writes `bytes` as the record at `path`: into a new file at `temp_path`
// (made exclusively, never through a link), owned like `owner_of` where the
// run may set it, made durable, then renamed over `path`. The directory is
// not synced here. The failure, if any; the temporary file is removed then.
Status write_own_record(FileSystem& fs, const std::string& path, const std::string& temp_path,
                        const std::string& owner_of, const std::string& bytes);

}  // namespace pelkaro
