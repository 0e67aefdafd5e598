#!/usr/bin/env bash
# The record of a run (-report) from the real program: runs a few option
# mixes on generated conferences, each with its own log, and parses every
# line the runs append with Python's json, comparing its numbers with the
# run's log, console and files (report_lines_check.py).
#
#   bash report_lines_test.sh PELKARO MAKE_CONFERENCE BUILD_DIR
#
# Without python3 the test is skipped (exit 77) with one line, also kept in
# BUILD_DIR/skipped/report_lines for make test's summary; with
# PELKARO_STRICT=1 the skip is a failure.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$3
mkdir -p "$build/skipped"
: >"$build/skipped/report_lines"
if ! command -v python3 >/dev/null; then
  note="report_lines: the report lines are not parsed, python3 is missing: apt-get install python3"
  echo "$note"
  echo "$note" >>"$build/skipped/report_lines"
  [ "${PELKARO_STRICT:-0}" != 1 ] || exit 1
  exit 77
fi
day_before=$(date +%F)
python3 "$here/report_lines_check.py" "$1" "$2"
rc=$?
# A day that changes during the runs moves the generated messages' ages and
# the archive's name: a failure then proves nothing, and the test is skipped.
if [ "$rc" -ne 0 ] && [ "$(date +%F)" != "$day_before" ]; then
  echo "skipped: the day changed during the test ($day_before, now $(date +%F)): run it again"
  exit 77
fi
exit "$rc"
