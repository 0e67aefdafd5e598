#!/usr/bin/env bash
# The benchmark's tools: the floor writes successors of the sizes asked for,
# from the bytes of the files it replaces, appends the archive, leaves no
# successor or record behind, makes exactly the durable calls of the work it
# stands for, loads no shared library, and refuses a bad command line; the
# timer runs its quick mode to the end with every row of the table.
#
#   bench_tools_test.sh DURABLE_FLOOR BENCH_RUNS PELKARO MAKE_CONFERENCE PELKARO_ALL [LINK]
#
# LINK is how the build links the floor: static (the default) or dynamic (a
# sanitizer build, or a C library without a static form).
set -uo pipefail
export LC_ALL=C

floor=$(readlink -f "$1") bench_runs=$(readlink -f "$2") pelkaro=$(readlink -f "$3")
make_conference=$(readlink -f "$4") all=$(readlink -f "$5") link=${6:-static}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
day_before=$(date +%F)
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# fresh: $work/d with A.DEF (300000 bytes), B.DEF (1000 bytes) and an archive
# of 10 bytes, and their first copies as *.ORIG.
fresh() {
  rm -rf "$work/d" && mkdir "$work/d"
  head -c 300000 /dev/urandom >"$work/d/A.DEF"
  head -c 1000 /dev/urandom >"$work/d/B.DEF"
  printf '0123456789' >"$work/d/A.001"
  for f in A.DEF B.DEF; do cp "$work/d/$f" "$work/d/$f.ORIG"; done
}
size() { stat -c %s "$1"; }
# expect_replaced FILE BYTES: FILE has BYTES bytes, the first of them its old ones.
expect_replaced() {
  local file=$work/d/$1 bytes=$2 old
  old=$(size "$file.ORIG")
  [ "$(size "$file")" = "$bytes" ] || fail "$1: $(size "$file") bytes, not $bytes"
  local same=$((bytes < old ? bytes : old))
  cmp -s -n "$same" "$file" "$file.ORIG" || fail "$1: not the bytes of the file it replaced"
}
# expect_left NAMES...: the directory holds exactly these files.
expect_left() {
  local got want
  got=$(cd "$work/d" && ls | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "left in the directory: $got; expected: $want"
}

# One file, smaller: the message run's floor, with an archive appended.
fresh
"$floor" --archive "$work/d/A.001" 5000 "$work/d/A.DEF" 200000 || fail "one file: exit $?"
expect_replaced A.DEF 200000
[ "$(size "$work/d/A.001")" = 5010 ] || fail "archive: $(size "$work/d/A.001") bytes, not 5010"
head -c 10 "$work/d/A.001" | grep -qx 0123456789 || fail "archive: its old bytes are gone"
expect_left A.DEF A.DEF.ORIG B.DEF B.DEF.ORIG A.001

# One file with --header: the user run's floor; the HEADER file keeps its bytes.
fresh
"$floor" --header "$work/d/B.DEF" "$work/d/A.DEF" 300000 || fail "--header: exit $?"
expect_replaced A.DEF 300000
cmp -s "$work/d/B.DEF" "$work/d/B.DEF.ORIG" || fail "--header: the first record changed"

# Two files, one of them larger than it was: the nightly line's floor.
fresh
"$floor" --archive "$work/d/A.002" 7000 "$work/d/A.DEF" 123456 "$work/d/B.DEF" 70000 ||
  fail "two files: exit $?"
expect_replaced A.DEF 123456
expect_replaced B.DEF 70000
[ "$(size "$work/d/A.002")" = 7000 ] || fail "new archive: $(size "$work/d/A.002") bytes, not 7000"
expect_left A.DEF A.DEF.ORIG B.DEF B.DEF.ORIG A.001 A.002

# The durable calls of the nightly line's floor, in their order: archive,
# two successors, record, directory; two renames; directory; the record removed.
# (No leak check under strace: the sanitizers' leak checker cannot run traced.)
if command -v strace >/dev/null; then
  fresh
  ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat \
    -o "$work/calls" "$floor" --archive "$work/d/A.002" 7000 "$work/d/A.DEF" 1000 \
    "$work/d/B.DEF" 1000 || fail "two files under strace: exit $?"
  calls=$(grep -oE '(fsync|fdatasync|rename[a-z0-9]*|unlink[a-z]*)\(' "$work/calls" | tr -d '(' |
    tr '\n' ' ')
  want="fsync fsync fsync fsync fsync rename rename fsync unlink "
  [ "$calls" = "$want" ] || fail "durable calls: $calls; expected: $want"
  fresh
  ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=fsync,rename,unlink -o "$work/calls" \
    "$floor" --archive "$work/d/A.002" 10 \
    --header "$work/d/B.DEF" "$work/d/A.DEF" 1000 || fail "one file under strace: exit $?"
  calls=$(grep -oE '(fsync|rename|unlink)\(' "$work/calls" | tr -d '(' | tr '\n' ' ')
  want="fsync fsync fsync rename fsync fsync "
  [ "$calls" = "$want" ] || fail "durable calls, one file: $calls; expected: $want"
else
  echo "strace is not installed: the durable calls of the floor are not counted"
fi

# Linked statically: no program interpreter, no shared library.
if [ "$link" != static ]; then
  echo "durable_floor is linked $link in this build: its static link is not checked"
elif command -v readelf >/dev/null; then
  readelf -l "$floor" | grep -q 'INTERP' && fail "durable_floor loads shared libraries"
fi

# Bad command lines: exit 2, nothing touched.
fresh
for args in "" "$work/d/A.DEF" "$work/d/A.DEF 12x" "$work/d/A.DEF -5" \
  "--header $work/d/B.DEF $work/d/A.DEF 1 $work/d/B.DEF 1" \
  "$work/d/A.DEF 1 $work/d/B.DEF 1 $work/d/A.001 1"; do
  # shellcheck disable=SC2086
  "$floor" $args 2>/dev/null
  rc=$?
  [ "$rc" = 2 ] || fail "durable_floor $args: exit $rc, not 2"
done
cmp -s "$work/d/A.DEF" "$work/d/A.DEF.ORIG" || fail "a bad command line changed A.DEF"

# The timer's quick mode, one pair: every row of the table, the options the
# program may refuse skipped with a line or timed, and the tally.
"$bench_runs" --quick --all "$all" "$pelkaro" "$make_conference" "$floor" "$work/bench" 1 \
  >"$work/bench.out" 2>"$work/bench.err" || fail "bench_runs --quick: exit $? ($(cat "$work/bench.err"))"
for row in "nightly line / its floor" "message run, -q / its floor" "user run, -q / its floor" \
  "nightly line: old pointers / spread ones" "nightly line: among 400 siblings / alone" \
  "-check / user run, processor time (ordinary)" "nightly line, -n / nightly line" \
  "pelkaro-all -j 15 / xargs -P 15 (50 lines)" "nightly line, -bak / nightly line" \
  "nightly line, -report / nightly line" "Targets met:"; do
  grep -qF -- "$row" "$work/bench.out" || fail "bench_runs --quick printed no row \"$row\""
done

# A day that changes during the test moves the generated messages' ages and
# the archive's name: a failure then proves nothing, and the test is skipped.
if [ "$failures" -ne 0 ] && [ "$(date +%F)" != "$day_before" ]; then
  echo "skipped: the day changed during the test ($day_before, now $(date +%F)): run it again" >&2
  exit 77
fi
[ "$failures" -eq 0 ] || exit 1
echo "bench tools: all cases passed"
