// What an operation came to: done, or a failure of one kind, with the file it
// concerns and the host's reason.
//
// Every layer returns failures this way: the seam, the staged files and the
// commit, the phases (inside their result) and the checks. Nothing below the
// program turns a Status into words for the sysop: the program's table of
// failures does, in one place, and it computes the exit code from them.
//
// A Status is [[nodiscard]]: a failure that is ignored is a compile error, so
// none can slip by unseen. The ok Status holds two empty strings and costs no
// allocation.
#pragma once

#include <cstdint>
#include <string>

namespace pelkaro {

class [[nodiscard]] Status {
 public:
  enum class Kind : uint8_t {
    kOk,
    kIoError,      // the host refused or failed a read, a write, a sync, a rename ...
    kDamaged,      // the file's contents are not what its format allows
    kNotFound,     // nothing stands at the name
    kInUse,        // another run holds the file (its lock) for longer than the wait
    kChanged,      // the file is no longer the one that was read (a board wrote to it)
    kNoMemory,     // memory for a table or a buffer cannot be had
    kBadArgument,  // what the command line or a caller asked for cannot be done as asked
    kRefused,      // the program will not do it: it would be unsafe (a link, a foreign record)
  };

  Status() = default;
  Status(Kind kind, std::string file, std::string reason)
      : kind_(kind), file_(std::move(file)), reason_(std::move(reason)) {}

  static Status io_error(std::string file, std::string reason) {
    return Status(Kind::kIoError, std::move(file), std::move(reason));
  }
  static Status damaged(std::string file, std::string reason) {
    return Status(Kind::kDamaged, std::move(file), std::move(reason));
  }
  static Status not_found(std::string file, std::string reason) {
    return Status(Kind::kNotFound, std::move(file), std::move(reason));
  }
  static Status in_use(std::string file, std::string reason = {}) {
    return Status(Kind::kInUse, std::move(file), std::move(reason));
  }
  static Status changed(std::string file, std::string reason = {}) {
    return Status(Kind::kChanged, std::move(file), std::move(reason));
  }
  static Status no_memory(std::string what) {
    return Status(Kind::kNoMemory, std::string(), std::move(what));
  }
  static Status bad_argument(std::string file, std::string reason) {
    return Status(Kind::kBadArgument, std::move(file), std::move(reason));
  }
  static Status refused(std::string file, std::string reason) {
    return Status(Kind::kRefused, std::move(file), std::move(reason));
  }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  // The host path (or the name as given) of the file the failure concerns;
  // empty when the operation had only a handle, or concerns no file.
  const std::string& file() const { return file_; }
  // The host's own words (strerror), or the program's for a failure the
  // host did not see; never ends with a full stop.
  const std::string& reason() const { return reason_; }

  // The same failure, about `file`, for a caller that knows the name the
  // callee did not (an operation on a handle). An ok Status stays ok.
  Status about(std::string file) const;
  // "FILE: REASON" (or the reason alone), for tests and diagnostics; the
  // sysop's words come from the program's table of failures.
  std::string text() const;

  bool operator==(const Status& o) const {
    return kind_ == o.kind_ && file_ == o.file_ && reason_ == o.reason_;
  }
  bool operator!=(const Status& o) const { return !(*this == o); }

 private:
  Kind kind_ = Kind::kOk;
  std::string file_;
  std::string reason_;
};

// The name of a kind, as tests print it.
const char* kind_name(Status::Kind kind);

}  // namespace pelkaro
