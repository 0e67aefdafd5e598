#include "program/failure_table.h"

#include "base/exit_codes.h"

namespace pelkaro {
namespace {

struct Row {
  FailedStep step;
  int exit_code;
  void (*report)(const Failure& failure, const RunOptions& options, Reporter& report);
};

// One row per step, in the order of FailedStep.
constexpr Row kRows[] = {
    {FailedStep::kNone, kExitOk, nullptr},

    // The repair and the message phase.

    // The user pass, the commit of the successors, the locks, -bak and -undo.

};

const Row* row_of(FailedStep step) {
  for (const Row& row : kRows) {
    if (row.step == step) return &row;
  }
  return nullptr;
}

}  // namespace

void report_failure(const Failure& failure, const RunOptions& options, Reporter& report) {
  const Row* row = row_of(failure.step);
  if (row && row->report) row->report(failure, options, report);
}

int exit_code_of(const Failure& failure) {
  const Row* row = row_of(failure.step);
  return row ? row->exit_code : kExitDataFailure;
}

}  // namespace pelkaro
