#include "users/placement_record.h"

#include "base/file_names.h"
#include "platform/host_path.h"

namespace pelkaro {
namespace {

// The extensions of the files the two phases stage, and of the record while
// it is being written.
constexpr const char* kStagedMessages = ".$$M";
constexpr const char* kStagedUsers = ".$$U";
constexpr const char* kRecordBeingWritten = ".$$J";

// A data file and the name beside it that its successor is placed from.
std::optional<OwnPlacement> own_placement(FileSystem& fs, const std::string& name,
                                          const char* ext) {
  const std::optional<std::string> beside = temp_file_name(std::nullopt, name, ext);
  if (!beside) return std::nullopt;
  OwnPlacement p;
  p.target = fs.real_path(resolve_existing(fs, name));
  p.incoming = in_directory_of(p.target, resolve_new(fs, *beside));
  return p;
}

}  // namespace

std::optional<PlacementRecordFiles> placement_record_files(
    FileSystem& fs, const std::string& msg_file_name,
    const std::optional<std::string>& user_file_name) {
  PlacementRecordFiles files;
  const std::optional<OwnPlacement> msg = own_placement(fs, msg_file_name, kStagedMessages);
  const std::optional<std::string> temp =
      temp_file_name(std::nullopt, msg_file_name, kRecordBeingWritten);
  if (!msg || !temp) return std::nullopt;
  files.own.push_back(*msg);
  if (user_file_name) {
    const std::optional<OwnPlacement> users = own_placement(fs, *user_file_name, kStagedUsers);
    if (!users) return std::nullopt;
    files.own.push_back(*users);
  }
  files.record_name = placement_record_name(msg_file_name);
  files.record = in_directory_of(msg->target, resolve_new(fs, files.record_name));
  files.record_temp = in_directory_of(msg->target, resolve_new(fs, *temp));
  return files;
}

}  // namespace pelkaro
