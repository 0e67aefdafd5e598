/*
 * Builds the readable form of a Status and moves a failure onto another file name.
 */
#include "platform/status.h"

namespace pelkaro {

Status Status::about(std::string file) const {
  if (ok()) return Status();
  return Status(kind_, std::move(file), reason_);
}

// Empty parts drop out with their separators: kNotFound, "a.dat" and "gone" give "not found a.dat:
// gone"; without a file, "not found: gone".
std::string Status::text() const {
  if (ok()) return "ok";
  std::string out = kind_name(kind_);
  if (!file_.empty()) out += " " + file_;
  if (!reason_.empty()) out += ": " + reason_;
  return out;
}

const char* kind_name(Status::Kind kind) {
  switch (kind) {
    case Status::Kind::kOk:
      return "ok";
    case Status::Kind::kIoError:
      return "I/O error";
    case Status::Kind::kDamaged:
      return "damaged";
    case Status::Kind::kNotFound:
      return "not found";
    case Status::Kind::kInUse:
      return "in use";
    case Status::Kind::kChanged:
      return "changed";
    case Status::Kind::kNoMemory:
      return "no memory";
    case Status::Kind::kBadArgument:
      return "bad argument";
    case Status::Kind::kRefused:
      return "refused";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new kind lacks a name.
  return "unknown";
}

}  // namespace pelkaro
