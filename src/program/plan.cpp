/*
 * Maps the options onto a plan without touching any file, then lets a successful repair override
 * the settings its renumbering rewrite depends on.
 */
#include "program/plan.h"

namespace pelkaro {
namespace {

// A message file holds fewer messages than records: no count removes any.
constexpr int16_t kHighestMaxMsgs = 32767;

}  // namespace

RunPlan plan_run(const RunOptions& o) {
  RunPlan plan;
  plan.health_check = o.check;
  plan.dry_run = o.dry_run;
  plan.repair = o.fix;
  // -r alone starts the message phase, as the renumbering is part of its rewrite.
  plan.message_phase = o.msg_phase_wanted || o.renumber;
  plan.user_pass = o.user_phase_wanted;
  plan.nothing_to_do = !plan.repair && !plan.message_phase && !plan.user_pass;
  if (o.msg_file_name) plan.locked_files.push_back(*o.msg_file_name);
  if (o.user_file_name) plan.locked_files.push_back(*o.user_file_name);
  plan.pack_in_place = o.pack_in_place;
  if (o.work_dir_given && !o.pack_in_place) plan.work_dir = o.work_dir;
  plan.renumber = o.renumber;
  plan.max_msgs = o.max_msgs;
  plan.quiet = o.quiet;
  return plan;
}

RunPlan after_repair(RunPlan plan, const RunOptions& o, bool repaired) {
  if (!repaired) return plan;
  plan.message_phase = true;
  plan.renumber = true;
  plan.pack_in_place = false;
  plan.quiet = false;
  // Without this the default of 999 would apply and could remove messages by count.
  if (!o.max_msgs_given) plan.max_msgs = kHighestMaxMsgs;
  return plan;
}

}  // namespace pelkaro
