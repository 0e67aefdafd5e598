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

namespace pelkaro {

// '\' becomes '/'; nothing else changes.
std::string to_host_separators(const std::string& dos_name);

// The host path of an existing file or directory named `dos_name`. Parts that
// match nothing are kept as given, so opening the result then fails normally.
std::string resolve_existing(FileSystem& fs, const std::string& dos_name);

// The host path for a file to be created as `dos_name`: its directory
// resolved, its last part exactly as given.
std::string resolve_new(FileSystem& fs, const std::string& dos_name);

// The directory part of a host path ("." for a bare name, "/" for the root).
std::string directory_of(const std::string& host_path);

// `other`'s last part in `host_path`'s directory.
std::string in_directory_of(const std::string& host_path, const std::string& other);

}  // namespace pelkaro
