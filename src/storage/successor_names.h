// Where a data file's successor is written and from where it takes the data
// file's place: the one rule for the message file's and the users file's.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace pelkaro {

struct SuccessorNames {
  std::string temp_name;    // DOS names, as the reports show them: the temporary
  std::string beside_name;  // file, and NAME.ext beside the data file
  // Host paths: the data file (a symbolic link resolved: the file it points
  // to is replaced, from its own directory, and the link stays), the
  // temporary file, and the copy beside the data file when the temporary
  // file lies in a work directory (else empty).
  std::string target;
  std::string temp_path;
  std::string beside_path;
  // The file that takes the data file's place lies in the data file's own
  // directory; a phase refuses to go on when it does not.
  bool lies_beside = false;
};

// The names of the successor of the data file `name` (DOS name), staged as
// NAME`extension` beside it, or as PELKARO`extension` in `work_dir`. None
// when a derived name would be too long.
std::optional<SuccessorNames> successor_names(FileSystem& fs, const std::string& name,
                                              const std::optional<std::string>& work_dir,
                                              const char* extension);

}  // namespace pelkaro
