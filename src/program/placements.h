// The commit of a run's successors and what is said of it: the one place
// where the outcomes of placing the message file and the users file become
// Alert lines. The phases only write their successors; the run sequence
// commits them here.
#pragma once

#include <string>

#include "base/reporter.h"
#include "platform/file_system.h"
#include "program/options.h"
#include "purge/message_phase.h"
#include "users/user_pass.h"

namespace pelkaro {

// Puts the message phase's staged result in the message file's place:
// kRewritten, or kStoppedShort; a failure (not placed, or placed but perhaps
// not yet on disk) is said and added to the result's failures. Any other
// result is returned as it is.
MsgPhaseResult place_message_file(MsgPhaseResult result, const std::string& msg_file_name,
                                  FileSystem& fs, Reporter& report);

// Puts a completed user pass's files in place: the held-back message file
// and the users file together, under the record of both placements, or the
// users file alone (and the message file's HEADER put back when it is not
// placed). No longer completed when not everything landed. Each failure is
// said as it happens, among the commit's other lines, and added to the
// result's failures. `options` names the -m and -u files.
UserPassResult place_user_pass(UserPassResult result, const RunOptions& options, FileSystem& fs,
                               Reporter& report);

}  // namespace pelkaro
