#!/usr/bin/env bash
# bench_pelkaro_all.sh: wall time of pelkaro-all over many generated
# conferences, all at once (-j default) against one after another (-j 1).
#
#   bash tools/bench_pelkaro_all.sh PELKARO_ALL PELKARO MAKE_CONFERENCE DIR [TRIALS]
#
# Generates 50 conferences under DIR/pristine (3000 messages, 500 users in
# 800 slots each), writes a list with one line per conference (the nightly
# options of the README: -km 60 -mm 200 -r -s and a user pass) and times
# TRIALS alternating pairs (default 5), each run on fresh copies. Prints every
# trial and the median, minimum and maximum of each and of their ratio.
set -euo pipefail
export LC_ALL=C

[ $# -ge 4 ] || { echo "usage: bash tools/bench_pelkaro_all.sh PELKARO_ALL PELKARO MAKE_CONFERENCE DIR [TRIALS]" >&2; exit 2; }
all=$(readlink -f "$1") pelkaro=$(readlink -f "$2") make_conference=$(readlink -f "$3")
dir=$4 trials=${5:-5}
conferences=${BENCH_CONFERENCES:-50}

rm -rf "$dir"
mkdir -p "$dir/pristine"
dir=$(readlink -f "$dir")
: >"$dir/pristine/board.list"
for k in $(seq -w 1 "$conferences"); do
  mkdir "$dir/pristine/c$k"
  "$make_conference" "$dir/pristine/c$k" --seed "$k" --messages 3000 --users 500 --slots 800 >/dev/null
  echo "-q -m c$k/tennism.def -km 60 -mm 200 -r -s -u c$k/tennisu.def -ku 90" >>"$dir/pristine/board.list"
done
echo "$conferences conferences of $(($(stat -c %s "$dir/pristine/c01/TENNISM.DEF") / 1024)) KB messages" \
  "and $(($(stat -c %s "$dir/pristine/c01/TENNISU.DEF") / 1024)) KB users each; $(nproc) processors"

# one_trial OPTIONS...: seconds for pelkaro-all on fresh copies
one_trial() {
  rm -rf "$dir/run"
  cp -a "$dir/pristine" "$dir/run"
  sync
  local start end rc
  start=$(date +%s.%N)
  (cd "$dir/run" && PELKARO=$pelkaro "$all" "$@" board.list </dev/null >/dev/null 2>"$dir/run.err") && rc=0 || rc=$?
  end=$(date +%s.%N)
  [ "$rc" -eq 0 ] || { cat "$dir/run.err" >&2; echo "pelkaro-all $* ended with exit code $rc" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

: >"$dir/times"
for t in $(seq 1 "$trials"); do
  parallel=$(one_trial)
  serial=$(one_trial -j 1)
  printf 'trial %d: -j default %.3f s, -j 1 %.3f s\n' "$t" "$parallel" "$serial"
  echo "$parallel $serial" >>"$dir/times"
done
# summary FORMAT: median, minimum and maximum of the numbers on stdin
summary() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 }
    END { printf "median " f ", min " f ", max " f "\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
echo "-j default (s):    $(awk '{ print $1 }' "$dir/times" | summary %.3f)"
echo "-j 1 (s):          $(awk '{ print $2 }' "$dir/times" | summary %.3f)"
echo "-j 1 / -j default: $(awk '{ print $2 / $1 }' "$dir/times" | summary %.2f)"
rm -rf "$dir/run"
