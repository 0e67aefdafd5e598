// The plan of a run from what the command line said, and its second step
// once the repair's outcome is known: a table of option mixes, on the plan
// alone.
#include "program/plan.h"

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace pelkaro {
namespace {

// Runs both planning steps on a set of options and compares the result with a plan written out by
// hand. Each row changes a default RunOptions, which goes through plan_run and then, with the
// row's repair outcome, through after_repair. The expected plan also starts from its defaults, so
// a row states only what differs, and any other compared field that moves fails the row. The
// options are checked again at the end, since both steps read the same object.
struct PlanCase {
  const char* name;
  // A plain function pointer, so a row's lambda can't capture anything; it works only on the
  // object it is handed.
  void (*options)(RunOptions&);
  bool repaired;  // the outcome handed to after_repair
  // Applied to a default RunPlan, so a field left out here is expected to keep its default.
  void (*expected)(RunPlan&);
};

// The test calls the options function without a null check, so a row that sets nothing still needs
// one.
void no_options(RunOptions&) {}

class PlanOfARun : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanOfARun, FollowsTheCommandLineAndTheRepair) {
  RunOptions o;
  GetParam().options(o);
  // Copied once the row has set its options and before planning starts, so the last checks compare
  // against what the row asked for.
  const RunOptions said = o;
  // The second step runs for every row, even where no repair was asked for. With repaired false it
  // must hand the first step's plan through unchanged.
  const RunPlan got = after_repair(plan_run(o), o, GetParam().repaired);
  RunPlan want;
  GetParam().expected(want);
  // Fields are compared one by one so that a failure names the field. A field added to RunPlan
  // goes untested until it gets a line here.
  EXPECT_EQ(got.health_check, want.health_check);
  EXPECT_EQ(got.dry_run, want.dry_run);
  EXPECT_EQ(got.repair, want.repair);
  EXPECT_EQ(got.message_phase, want.message_phase);
  EXPECT_EQ(got.user_pass, want.user_pass);
  EXPECT_EQ(got.nothing_to_do, want.nothing_to_do);
  EXPECT_EQ(got.locked_files, want.locked_files);
  EXPECT_EQ(got.pack_in_place, want.pack_in_place);
  EXPECT_EQ(got.work_dir, want.work_dir);
  EXPECT_EQ(got.renumber, want.renumber);
  EXPECT_EQ(got.max_msgs, want.max_msgs);
  EXPECT_EQ(got.quiet, want.quiet);
  // The options stay what the command line said.
  EXPECT_EQ(o.renumber, said.renumber);
  EXPECT_EQ(o.pack_in_place, said.pack_in_place);
  EXPECT_EQ(o.quiet, said.quiet);
  EXPECT_EQ(o.max_msgs, said.max_msgs);
  EXPECT_EQ(o.work_dir_given, said.work_dir_given);
  EXPECT_EQ(o.msg_phase_wanted, said.msg_phase_wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, PlanOfARun,
    testing::Values(PlanCase{"nothing_asked_for", no_options, false,
                             [](RunPlan& p) { p.nothing_to_do = true; }},
                    PlanCase{"users_file_without_ku_is_locked_and_starts_nothing",
                             [](RunOptions& o) { o.user_file_name = "U.DEF"; }, false,
                             [](RunPlan& p) {
                               // Naming a users file is enough to have it locked, yet it starts no
                               // phase, so the plan still counts as having nothing to do.
                               p.nothing_to_do = true;
                               p.locked_files = {"U.DEF"};
                             }},
                    PlanCase{"km_starts_the_message_phase",
                             [](RunOptions& o) {
                               o.msg_file_name = "M.DEF";
                               // The age limit is not among the compared fields; this row checks
                               // the phase and the lock.
                               o.max_msg_age = 60;
                               o.msg_phase_wanted = true;
                             },
                             false,
                             [](RunPlan& p) {
                               p.message_phase = true;
                               p.locked_files = {"M.DEF"};
                             }},
                    PlanCase{"r_alone_starts_the_message_phase",
                             [](RunOptions& o) { o.renumber = true; }, false,
                             [](RunPlan& p) {
                               // Renumbering starts the message phase by itself, with
                               // msg_phase_wanted left unset. No file is named, so the lock list
                               // keeps its default.
                               p.message_phase = true;
                               p.renumber = true;
                             }},
                    PlanCase{"every_phase_and_both_files_locked_in_order",
                             [](RunOptions& o) {
                               // The users file is set first here, but the plan must list the
                               // message file first.
                               o.user_file_name = "U.DEF";
                               o.msg_file_name = "M.DEF";
                               o.fix = o.renumber = o.quiet = true;
                               o.max_msgs = 200;
                               o.max_msgs_given = true;
                               o.msg_phase_wanted = o.user_phase_wanted = true;
                             },
                             false,
                             [](RunPlan& p) {
                               p.repair = p.message_phase = p.user_pass = p.renumber = p.quiet =
                                   true;
                               // With no repair made, the count given on the line goes into the
                               // plan as it is.
                               p.max_msgs = 200;
                               p.locked_files = {"M.DEF", "U.DEF"};
                             }},
                    PlanCase{"w_takes_the_temporary_files",
                             [](RunOptions& o) {
                               o.work_dir = "/TMP";
                               o.work_dir_given = true;
                               o.msg_phase_wanted = true;
                             },
                             false,
                             [](RunPlan& p) {
                               p.message_phase = true;
                               // The directory reaches the plan because pack_in_place is off; the
                               // next row sets both.
                               p.work_dir = "/TMP";
                             }},
                    PlanCase{"pip_turns_off_w",
                             [](RunOptions& o) {
                               o.work_dir = "/TMP";
                               // Packing in place wins over a given work directory: the expected
                               // plan leaves work_dir at its default although the options name
                               // /TMP.
                               o.work_dir_given = o.pack_in_place = o.msg_phase_wanted = true;
                             },
                             false, [](RunPlan& p) { p.message_phase = p.pack_in_place = true; }},
                    PlanCase{"dry_run",
                             [](RunOptions& o) { o.dry_run = o.msg_phase_wanted = true; }, false,
                             [](RunPlan& p) { p.dry_run = p.message_phase = true; }},
                    PlanCase{"check_keeps_what_else_the_line_asks_for",
                             [](RunOptions& o) {
                               o.msg_file_name = "M.DEF";
                               // The check is asked for beside a repair and a user pass, and all
                               // three must stand together in the plan. No message phase is
                               // wanted, so the named message file is locked without starting one.
                               o.check = o.fix = o.user_phase_wanted = true;
                             },
                             false,
                             [](RunPlan& p) {
                               p.health_check = p.repair = p.user_pass = true;
                               p.locked_files = {"M.DEF"};
                             }},
                    PlanCase{"fix_that_repaired_nothing_stays_a_repair",
                             [](RunOptions& o) { o.fix = o.quiet = o.pack_in_place = true; }, false,
                             [](RunPlan& p) { p.repair = p.quiet = p.pack_in_place = true; }},
                    PlanCase{"fix_that_repaired_renumbers_through_a_temporary_file_in_full",
                             [](RunOptions& o) { o.fix = o.quiet = o.pack_in_place = true; }, true,
                             [](RunPlan& p) {
                               // Same options as the row above, but the repair changed something.
                               // The message phase and renumbering come on, while quiet and
                               // pack_in_place fall back to their defaults even though both were
                               // asked for.
                               p.repair = p.message_phase = p.renumber = true;
                               p.max_msgs = 32767;  // no message goes by count
                             }},
                    PlanCase{"the_renumbering_after_a_repair_keeps_w_off_under_pip",
                             [](RunOptions& o) {
                               // Two rules meet here: pack_in_place keeps the work directory out
                               // of the plan, and the repair then drops pack_in_place. Dropping it
                               // must not bring /TMP back, so work_dir stays at its default.
                               o.fix = o.pack_in_place = o.work_dir_given = true;
                               o.work_dir = "/TMP";
                             },
                             true,
                             [](RunPlan& p) {
                               p.repair = p.message_phase = p.renumber = true;
                               p.max_msgs = 32767;
                             }},
                    PlanCase{"the_renumbering_after_a_repair_keeps_w",
                             [](RunOptions& o) {
                               o.fix = o.work_dir_given = true;
                               o.work_dir = "/TMP";
                             },
                             true,
                             [](RunPlan& p) {
                               p.repair = p.message_phase = p.renumber = true;
                               p.max_msgs = 32767;
                               // Without pack_in_place the given directory outlives the repair,
                               // and the forced renumbering uses it.
                               p.work_dir = "/TMP";
                             }},
                    PlanCase{"the_renumbering_after_a_repair_removes_by_count_only_with_mm",
                             [](RunOptions& o) {
                               // max_msgs_given is what sets this row apart from the other
                               // repaired ones: the 50 from the line is kept instead of being
                               // raised to 32767.
                               o.fix = o.max_msgs_given = o.msg_phase_wanted = true;
                               o.max_msgs = 50;
                             },
                             true,
                             [](RunPlan& p) {
                               p.repair = p.message_phase = p.renumber = true;
                               p.max_msgs = 50;
                             }},
                    PlanCase{"the_renumbering_after_a_repair_leaves_the_user_pass_as_asked",
                             [](RunOptions& o) { o.fix = o.user_phase_wanted = true; }, true,
                             [](RunPlan& p) {
                               // The repair forces the message phase and renumbering only. The
                               // user pass is on because user_phase_wanted was set; in the
                               // repaired rows without it, it stays off.
                               p.repair = p.message_phase = p.renumber = p.user_pass = true;
                               p.max_msgs = 32767;
                             }}),
    RowName());

}  // namespace
}  // namespace pelkaro
