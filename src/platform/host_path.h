// DOS names on a POSIX host.
//
// The command line names files the DOS way: upper-cased, '\' or '/' between
// the parts. On the host both separators separate, and a name is found by
// resolving each part of the path without regard to case when the exact part
// does not exist (an exact match wins; among several that differ only in case
// the first in byte order is taken, so the choice never changes between runs).
// A file the program creates keeps the name the program formed, in the
// resolved directory.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "platform/status.h"

namespace pelkaro {

// '\' becomes '/'; nothing else changes.
std::string to_host_separators(const std::string& dos_name);

// The host path of an existing file or directory named `dos_name`. Parts that
// match nothing are kept as given, so opening the result then fails normally;
// so are parts in a directory that cannot be listed.
std::string resolve_existing(FileSystem& fs, const std::string& dos_name);

// As resolve_existing, with the path in *path, but a directory on the way
// that stands and cannot be listed (so that a part in it that does not match
// exactly cannot be looked for) is a failure: the directory is the Status's
// file, the host's reason its reason (*path then holds what resolve_existing
// gives). A part below a missing part or below a file is not found, as
// above, and no failure.
Status look_up_existing(FileSystem& fs, const std::string& dos_name, std::string* path);

// The host path for a file to be created as `dos_name`: its directory
// resolved, its last part exactly as given.
std::string resolve_new(FileSystem& fs, const std::string& dos_name);

// The directory part of a host path ("." for a bare name, "/" for the root).
std::string directory_of(const std::string& host_path);

// `other`'s last part in `host_path`'s directory.
std::string in_directory_of(const std::string& host_path, const std::string& other);

}  // namespace pelkaro
