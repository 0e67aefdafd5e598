#include "base/file_names.h"

#include "platform/host_path.h"

namespace pelkaro {
namespace {

// The host path's last part: what stands behind its last '/'.
std::string last_part(const std::string& host_path) {
  const size_t slash = host_path.find_last_of('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

bool names_a_file(const std::string& part) {
  return !part.empty() && part != "." && part != "..";
}

}  // namespace

std::string with_extension(const std::string& name, const std::string& ext) {
  const size_t separator = name.find_last_of(kNameSeparators);
  const size_t own_start = separator == std::string::npos ? 0 : separator + 1;
  // A '.' that starts the file's name (a hidden file on the host) is part of
  // the name, not an extension: .tennis and .golf keep apart.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= own_start) return name + ext;
  return name.substr(0, dot) + ext;
}

std::string placement_record_name(const std::string& msg_file_name) {
  return with_extension(msg_file_name, ".$$I");
}

std::optional<std::string> temp_file_name(const std::optional<std::string>& work_dir,
                                          const std::string& data_name, const std::string& ext) {
  std::string name = work_dir ? *work_dir + "\\PELKARO" + ext : with_extension(data_name, ext);
  if (name.size() > kMaxPathName) return std::nullopt;
  return name;
}

bool lies_beside(const std::string& data, const std::string& derived) {
  return names_a_file(last_part(data)) && names_a_file(last_part(derived)) &&
         directory_of(data) == directory_of(derived);
}

}  // namespace pelkaro
