#include "program/earlier_placements.h"

#include <vector>

#include "base/safe_text.h"
#include "storage/placement_intent.h"
#include "users/placement_record.h"

namespace pelkaro {
namespace {

using Verdict = IntentFinding::Verdict;
using Outcome = IntentRecovery::Outcome;

// The run's own data files as the command line names them, in the order a
// record holds them.
std::vector<std::string> own_names(const RunOptions& o) {
  std::vector<std::string> names = {*o.msg_file_name};
  if (o.user_file_name) names.push_back(*o.user_file_name);
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

// Which data file holds what once the record is settled (or left).
std::string which_is_which(const IntentFinding& f, const std::vector<std::string>& names) {
  bool any = false, all = true;
  for (bool placed : f.placed) {
    any |= placed;
    all &= placed;
  }
  if (!any) return joined(names) + (names.size() == 1 ? " is as it was" : " are as they were");
  if (all) return joined(names) + (names.size() == 1 ? " is the new file" : " are the new files");
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : ", ") + names[i] + (f.placed[i] ? " is the new file" : " the old one");
  }
  return text + ": the users' last-read pointers do not follow the messages' numbers";
}

// The data files that changed since the record was written, by their names.
std::string changed_names(const IntentFinding& f, const std::vector<std::string>& names) {
  std::vector<std::string> changed;
  for (size_t i = 0; i < f.targets.size(); ++i) {
    for (const std::string& c : f.changed) {
      if (c == f.targets[i]) changed.push_back(names[i]);
    }
  }
  return joined(changed);
}

// The command line that owns the record.
std::string owning_line(const IntentFinding& f) {
  std::string line = "-m " + (f.targets.empty() ? std::string("?") : safe_text(f.targets[0]));
  if (f.targets.size() > 1) line += " -u " + safe_text(f.targets[1]);
  return line;
}

// Why the record is not finished now, for the run's Alert and the check.
std::string refusal(const IntentFinding& f, const std::vector<std::string>& names,
                    const std::string& record_name) {
  switch (f.verdict) {
    case Verdict::kRefused:
      return record_name + " is not trusted: " + f.why;
    case Verdict::kNotOurs:
      return record_name + " names other files than this run's: only a run with " + owning_line(f) +
             " can finish it";
    case Verdict::kChanged:
      return changed_names(f, names) + " changed since an earlier run left its placements " +
             "unfinished (" + record_name + "): " + which_is_which(f, names);
    default:
      return "";
  }
}

std::optional<PlacementRecordFiles> record_files(const RunOptions& o, FileSystem& fs) {
  if (!o.msg_file_name) return std::nullopt;
  return placement_record_files(fs, *o.msg_file_name, o.user_file_name);
}

}  // namespace

SettledPlacements settle_earlier_placements(const RunOptions& o, FileSystem& fs, Reporter& report) {
  const std::optional<PlacementRecordFiles> files = record_files(o, fs);
  if (!files) return {};
  const IntentRecovery r = recover_placement_intent(fs, files->record, files->own);
  // A record that a run died writing never took its name: only that run
  // wrote there, and it is gone (the message file's lock says so). A record
  // that is refused leaves everything as it is, this too.
  if (r.outcome != Outcome::kRefused && r.outcome != Outcome::kFailed &&
      fs.exists(files->record_temp)) {
    // A half-made record left under its temporary name: the next record's
    // write deletes it first, should it stay.
    (void)fs.remove(files->record_temp);
  }
  const std::vector<std::string> names = own_names(o);
  const std::string& record = files->record_name;
  switch (r.outcome) {
    case Outcome::kNone:
      return {};
    case Outcome::kCompleted:
      report.report((o.dry_run ? "Would finish" : "Finished") + std::string(" the placement of ") +
                        joined(names) + " that an earlier run left unfinished.",
                    true, LogLevel::kRepair);
      return {EarlierPlacements::kFinished, {}};
    case Outcome::kDropped: {
      report.alert((o.dry_run ? "Would drop" : "Dropped") +
                   std::string(" the unfinished placements of an earlier run (") + record +
                   "): a staged file is missing or not whole; " + which_is_which(r.finding, names) +
                   ".");
      SettledPlacements dropped{EarlierPlacements::kDropped, {}};
      if (r.mixed()) {
        dropped.failure = Failure{FailedStep::kEarlierPlacementsMixed,
                                  Status::damaged(record, "a staged file is missing or not whole"),
                                  {}};
      }
      return dropped;
    }
    case Outcome::kRefused:
      return {EarlierPlacements::kNone,
              Failure{FailedStep::kEarlierPlacementsRefused, Status::refused(record, r.finding.why),
                      refusal(r.finding, names, record)}};
    case Outcome::kFailed:
      break;
  }
  return {EarlierPlacements::kNone,
          Failure{FailedStep::kEarlierPlacementsFailed, Status::io_error(record, r.status.reason()),
                  joined(names)}};
}

std::optional<std::string> earlier_placements_finding(const RunOptions& o, FileSystem& fs) {
  const std::optional<PlacementRecordFiles> files = record_files(o, fs);
  if (!files) return std::nullopt;
  const IntentFinding f = examine_placement_intent(fs, files->record, files->own);
  const std::vector<std::string> names = own_names(o);
  const std::string left =
      "an earlier run left its placements unfinished (" + files->record_name + "); ";
  switch (f.verdict) {
    case Verdict::kNone:
    case Verdict::kDone:  // nothing left unfinished: the next run removes it
      return std::nullopt;
    case Verdict::kReady:
      return left + "the next run finishes them";
    case Verdict::kIncomplete:
      return left + "a staged file is missing or not whole: the next run drops them; " +
             which_is_which(f, names);
    case Verdict::kRefused:
    case Verdict::kNotOurs:
    case Verdict::kChanged:
      break;
  }
  return refusal(f, names, files->record_name) +
         "; the next run places nothing and the sysop must decide";
}

}  // namespace pelkaro
