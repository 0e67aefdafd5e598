// Names the phases derive from the command line's file names.
#pragma once

#include <optional>
#include <string>

namespace pelkaro {

// Longest temporary file name and work directory the program forms or takes.
constexpr size_t kMaxPathName = 259;

// `name` with everything from its last '.' (searched in the whole path, so a
// dot in a directory counts when the file name has none) replaced by `ext`,
// or `ext` appended when the name holds no '.' at all.
std::string with_extension(const std::string& name, const std::string& ext);

// The record of the two placements of a renumbering with a user pass,
// beside the message file: its name with the extension ".$$I".
std::string placement_record_name(const std::string& msg_file_name);

// The temporary file of a phase: "PELKARO<ext>" in `work_dir` when one is in
// force, else the data file's name with its extension replaced. No value when
// the name would pass kMaxPathName characters.
std::optional<std::string> temp_file_name(const std::optional<std::string>& work_dir,
                                          const std::string& data_name, const std::string& ext);

}  // namespace pelkaro
