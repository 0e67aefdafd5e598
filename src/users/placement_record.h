// Where the record of a renumbering's two placements lies, and the names a
// record may hold for a run: its own message file and users file (links
// resolved, as the phases resolve them) and the names beside them that the
// phases stage their successors under. The names are derived here with the
// same functions the phases use, so that the record a run writes and the
// record the next run accepts can never disagree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/placement_intent.h"

namespace pelkaro {

struct PlacementRecordFiles {
  std::string record_name;        // NAME.$$I beside the message file, as the reports show it
  std::string record;             // its host path, in the message file's own directory
  std::string record_temp;        // the host path it is written under before it is renamed
  std::vector<OwnPlacement> own;  // the message file, then the users file when named
};

// None when a derived name would be too long (the phases then say so).
std::optional<PlacementRecordFiles> placement_record_files(
    FileSystem& fs, const std::string& msg_file_name,
    const std::optional<std::string>& user_file_name);

}  // namespace pelkaro
