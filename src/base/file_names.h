// Names the phases derive from the command line's file names.
#pragma once

#include <optional>
#include <string>

namespace pelkaro {

// Longest temporary file name and work directory the program forms or takes.
constexpr size_t kMaxPathName = 259;

// The characters that end a directory or drive part of a command-line name.
constexpr const char* kNameSeparators = "\\/:";

// `name` with everything from the last '.' of its file's own name (the part
// behind the last '\', '/' or ':') replaced by `ext`, or `ext` appended when
// that name holds no '.' but at its start. A '.' in a directory never counts,
// so the result
// always lies in the same directory as `name`: bbs.d/MESSAGES gives
// bbs.d/MESSAGES.$$M.
std::string with_extension(const std::string& name, const std::string& ext);

// The record of the two placements of a renumbering with a user pass,
// beside the message file: its name with the extension ".$$I".
std::string placement_record_name(const std::string& msg_file_name);

// The temporary file of a phase: "PELKARO<ext>" in `work_dir` when one is in
// force, else the data file's name with its extension replaced. No value when
// the name would pass kMaxPathName characters.
std::optional<std::string> temp_file_name(const std::optional<std::string>& work_dir,
                                          const std::string& data_name, const std::string& ext);

// Whether the host path `derived`, of a file named after the data file at the
// host path `data`, lies in `data`'s own directory and names a file there.
// Both names are resolved the same way, so only a directory that changed
// between the two resolutions, or a data name that is no file's name (empty,
// "." or ".." at its end), makes them part.
bool lies_beside(const std::string& data, const std::string& derived);

}  // namespace pelkaro
