#!/usr/bin/env bash
# The sample generator: the conferences it writes pass the program's health
# check unless damage is asked for, --name names the files, --help shows the
# options, and a bad command line writes nothing.
#
#   make_conference_test.sh MAKE_CONFERENCE PELKARO
set -uo pipefail
export LC_ALL=C

make_conference=$(readlink -f "$1") pelkaro=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
day_before=$(date +%F)
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# generate NAME OPTIONS...: a conference in $work/NAME; leaves $rc.
generate() {
  local dir=$work/$1
  shift
  rm -rf "$dir" && mkdir "$dir"
  "$make_conference" "$dir" "$@" >"$work/gen.out" 2>"$work/gen.err"
  rc=$?
}
# check NAME MSGFILE [USERFILE]: pelkaro -check -q on them; leaves $rc and $work/check.out.
check() {
  local dir=$work/$1
  (cd "$dir" && "$pelkaro" -check -q -m "$2" ${3:+-u "$3"} </dev/null >"$work/check.out" 2>&1)
  rc=$?
}

# --- Clean conferences: every name style at sizes from crowded to roomy,
# with the seeds that once left users a lookup could not find.
shapes=(
  "--messages 400 --users 60 --slots 100"
  "--messages 300 --users 40 --slots 64"
  "--records 2000 --users 900 --slots 1000"
  "--messages 10 --users 200 --slots 200"
  "--messages 50"
)
for names in ordinary hostile clustered; do
  for shape in "${shapes[@]}"; do
    for seed in 1 3 11; do
      read -r -a args <<<"$shape --seed $seed --names $names"
      generate c "${args[@]}"
      what="make_conference ${args[*]}"
      [ "$rc" -eq 0 ] || { fail "$what: exit $rc: $(cat "$work/gen.err")"; continue; }
      if [ -f "$work/c/TENNISU.DEF" ]; then check c tennism.def tennisu.def; else check c tennism.def; fi
      [ "$rc" -eq 0 ] || fail "$what: -check ended with exit $rc: $(grep '^!' "$work/check.out" | head -n 3)"
    done
  done
done

# --- --damage keeps what a board leaves behind, which -check reports.
generate d --damage --seed 7 --messages 400 --users 60 --slots 100 --names hostile
[ "$rc" -eq 0 ] || fail "--damage: exit $rc"
check d tennism.def tennisu.def
[ "$rc" -eq 4 ] || fail "--damage: -check ended with exit $rc, expected 4"
for finding in 'HEADER field user_count 0, but' 'above highest_msg_number' 'cannot be found'; do
  grep -q "^! .*$finding" "$work/check.out" || fail "--damage: no finding \"$finding\""
done

# --- --name: the files are NAMEM.DEF and NAMEU.DEF, upper-cased, and the
# program takes them as one conference.
generate n --name golf --seed 2 --messages 100 --users 20 --slots 40
[ "$rc" -eq 0 ] || fail "--name golf: exit $rc: $(cat "$work/gen.err")"
[ "$(cd "$work/n" && ls | tr '\n' ' ')" = "GOLFM.DEF GOLFU.DEF " ] ||
  fail "--name golf wrote: $(ls "$work/n" | tr '\n' ' ')"
check n golfm.def golfu.def
[ "$rc" -eq 0 ] || fail "--name golf: -check ended with exit $rc"
(cd "$work/n" && "$pelkaro" -q -m golfm.def -km 30 -s </dev/null >/dev/null 2>&1) ||
  fail "--name golf: a purge with -s failed"
head -c 80 "$work"/n/GOLFM.[0-9][0-9][0-9] 2>/dev/null | grep -q 'archive for GOLF conference' ||
  fail "--name golf: the archive does not name the GOLF conference"

# --- --help: every option, on the standard output, exit 0.
"$make_conference" --help >"$work/help.out" 2>"$work/help.err"
rc=$?
[ "$rc" -eq 0 ] || fail "--help: exit $rc"
[ -s "$work/help.err" ] && fail "--help wrote to the standard error: $(cat "$work/help.err")"
for option in --name --seed --messages --records --nodes --users --slots --names --damage --help; do
  grep -qE "^  $option( |$)" "$work/help.out" || fail "--help does not list $option"
done
[ -e "$work/--help" ] && fail "--help was taken as a folder"

# --- A bad command line: exit 2, one reason on the standard error, no file.
bad_cases=(
  "no folder|--seed 3"
  "two folders|x y"
  "an unknown option|x --bogus 1"
  "a value missing|x --seed"
  "a number with letters|x --seed 1x"
  "an empty number|x --users ''"
  "too many slots|x --users 10 --slots 32767"
  "a name too long|x --name TENNISCL"
  "a name with a dot|x --name a.b"
  "an unknown name style|x --names odd"
)
for c in "${bad_cases[@]}"; do
  what=${c%%|*}
  eval "args=(${c#*|})"
  rm -rf "$work/bad" && mkdir -p "$work/bad/x" "$work/bad/y"
  (cd "$work/bad" && "$make_conference" "${args[@]}" >"$work/bad.out" 2>"$work/bad.err")
  rc=$?
  [ "$rc" -eq 2 ] || fail "$what: exit $rc, expected 2"
  grep -q '^make_conference: ' "$work/bad.err" || fail "$what: no reason on the standard error"
  [ -z "$(find "$work/bad" -type f)" ] || fail "$what: files were written: $(find "$work/bad" -type f)"
done

# A folder that is not there: exit 1 and the system's reason.
"$make_conference" "$work/none" >/dev/null 2>"$work/none.err"
rc=$?
[ "$rc" -eq 1 ] || fail "a missing folder: exit $rc, expected 1"
grep -q 'No such file or directory' "$work/none.err" || fail "a missing folder: $(cat "$work/none.err")"

# A day that changes during the test moves the generated messages' ages and
# the archive's name: a failure then proves nothing, and the test is skipped.
if [ "$failures" -ne 0 ] && [ "$(date +%F)" != "$day_before" ]; then
  echo "skipped: the day changed during the test ($day_before, now $(date +%F)): run it again" >&2
  exit 77
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "make_conference test passed"
