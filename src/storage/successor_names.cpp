/*
 * Derives the names first, the only step that gives up, then the host paths; the data file's link
 * is resolved before them because the real file's directory decides where its successor must lie.
 */
#include "storage/successor_names.h"

#include "base/file_names.h"
#include "platform/host_path.h"

namespace pelkaro {

std::optional<SuccessorNames> successor_names(FileSystem& fs, const std::string& name,
                                              const std::optional<std::string>& work_dir,
                                              const char* extension) {
  const std::optional<std::string> temp_name = temp_file_name(work_dir, name, extension);
  const std::optional<std::string> beside_name = temp_file_name(std::nullopt, name, extension);
  if (!temp_name || !beside_name) return std::nullopt;
  SuccessorNames n;
  n.temp_name = *temp_name;
  n.beside_name = *beside_name;
  const std::string named = resolve_existing(fs, name);
  n.target = fs.real_path(named);
  const bool linked = n.target != named;
  n.temp_path = resolve_new(fs, *temp_name);
  // Without a work directory the temporary file itself is renamed, so a link in one directory to a
  // file in another needs it in the latter.
  if (linked && !work_dir) n.temp_path = in_directory_of(n.target, n.temp_path);
  if (work_dir) n.beside_path = in_directory_of(n.target, resolve_new(fs, *beside_name));
  // Tests whichever file the rename will take.
  n.lies_beside = lies_beside(n.target, work_dir ? n.beside_path : n.temp_path);
  return n;
}

}  // namespace pelkaro
