#include "base/file_names.h"

namespace pelkaro {

std::string with_extension(const std::string& name, const std::string& ext) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + ext;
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

}  // namespace pelkaro
