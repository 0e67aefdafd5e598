#!/usr/bin/env bash
# bench_pelkaro_all.sh: wall time of pelkaro-all over many generated
# conferences against a bare xargs -P at the same number of jobs, the least a
# runner of the same lines costs (no report, no output kept in order); with
# BENCH_SERIAL=1 also both at -j 1, one after another.
#
#   bash tools/bench_pelkaro_all.sh PELKARO_ALL PELKARO MAKE_CONFERENCE DIR [TRIALS]
#
# PELKARO_ALL is the runner (the script of the project or a program in its
# place: anything taking -j N LIST and finding the program through PELKARO).
# Generates BENCH_CONFERENCES conferences (default 200) under DIR/pristine
# (BENCH_MESSAGES messages, default 1000, and 500 users in 800 slots each),
# writes a list with one line per conference (the nightly options: -km 60
# -mm 200 -r -s and a user pass) and times TRIALS rounds (default 15) at
# -j BENCH_JOBS (default 15), each command on fresh copies, the order
# turning round from round to round. Prints every round, the median, minimum
# and maximum of each time, the ratios of the medians of the time per line
# and the median ratio within a round against its target (1.05).
set -euo pipefail
export LC_ALL=C

[ $# -ge 4 ] || { echo "usage: bash tools/bench_pelkaro_all.sh PELKARO_ALL PELKARO MAKE_CONFERENCE DIR [TRIALS]" >&2; exit 2; }
all=$(readlink -f "$1") pelkaro=$(readlink -f "$2") make_conference=$(readlink -f "$3")
dir=$4 trials=${5:-15}
conferences=${BENCH_CONFERENCES:-200}
messages=${BENCH_MESSAGES:-1000}
jobs=${BENCH_JOBS:-15}

rm -rf "$dir"
mkdir -p "$dir/pristine"
dir=$(readlink -f "$dir")
: >"$dir/pristine/board.list"
for k in $(seq -w 1 "$conferences"); do
  mkdir "$dir/pristine/c$k"
  "$make_conference" "$dir/pristine/c$k" --seed "$k" --messages "$messages" --users 500 --slots 800 >/dev/null
  echo "-q -m c$k/tennism.def -km 60 -mm 200 -r -s -u c$k/tennisu.def -ku 90" >>"$dir/pristine/board.list"
done
first=$dir/pristine/c$(seq -w 1 "$conferences" | head -n 1)
echo "$conferences conferences of $(($(stat -c %s "$first/TENNISM.DEF") / 1024)) KB messages" \
  "and $(($(stat -c %s "$first/TENNISU.DEF") / 1024)) KB users each; $(nproc) processors," \
  "-j $jobs"

# one_trial COMMAND...: seconds for the command on fresh copies, in DIR/run
one_trial() {
  rm -rf "$dir/run"
  cp -a "$dir/pristine" "$dir/run"
  sync
  local start end rc
  start=$(date +%s.%N)
  (cd "$dir/run" && "$@" </dev/null >/dev/null 2>"$dir/run.err") && rc=0 || rc=$?
  end=$(date +%s.%N)
  [ "$rc" -eq 0 ] || { cat "$dir/run.err" >&2; echo "$* ended with exit code $rc" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
all_j() { PELKARO=$pelkaro "$all" -j "$1" board.list; }
xargs_j() { xargs -a board.list -P "$1" -L 1 "$pelkaro"; }
commands=("all_j $jobs" "xargs_j $jobs")
names=("pelkaro-all -j $jobs" "xargs -P $jobs")
if [ "${BENCH_SERIAL:-0}" = 1 ]; then
  commands+=("all_j 1" "xargs_j 1")
  names+=("pelkaro-all -j 1" "xargs -P 1")
fi

: >"$dir/times"
for t in $(seq 1 "$trials"); do
  times=()
  for i in "${!commands[@]}"; do times[i]=; done
  # Every round in another order, so that no command always follows another.
  for ((n = 0; n < ${#commands[@]}; n++)); do
    i=$(((n + t) % ${#commands[@]}))
    read -r -a command <<<"${commands[i]}"
    times[i]=$(one_trial "${command[@]}")
  done
  echo "${times[*]}" >>"$dir/times"
  printf 'round %d:' "$t"
  for i in "${!commands[@]}"; do printf ' %s %.3f s;' "${names[i]}" "${times[i]}"; done
  echo
done
# summary FORMAT: median, minimum and maximum of the numbers on stdin
summary() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 }
    END { printf "median " f ", min " f ", max " f "\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for i in "${!commands[@]}"; do
  printf '%-22s %s\n' "${names[i]} (s):" "$(awk -v c=$((i + 1)) '{ print $c }' "$dir/times" | summary %.3f)"
done
per_line() { awk -v c="$1" -v n="$conferences" '{ print $c * 1000 / n }' "$dir/times" | median; }
pairs=("0 1")
[ ${#commands[@]} -eq 4 ] && pairs+=("2 3")
for pair in "${pairs[@]}"; do
  read -r a b <<<"$pair"
  pa=$(per_line $((a + 1))) pb=$(per_line $((b + 1)))
  awk -v a="$pa" -v b="$pb" -v na="${names[a]}" -v nb="${names[b]}" \
    'BEGIN { printf "per line: %s %.2f ms, %s %.2f ms, ratio of the medians %.3f\n", na, a, nb, b, a / b }'
  # The ratio within each round, where both ran on the same machine load.
  echo "  ratio within a round: $(awk -v a=$((a + 1)) -v b=$((b + 1)) '{ print $a / $b }' "$dir/times" |
    summary %.3f)"
done
within=$(awk '{ print $1 / $2 }' "$dir/times" | median)
awk -v r="$within" -v j="$jobs" 'BEGIN { printf "pelkaro-all -j %s / xargs -P %s, median within a round: %.3f, target 1.05x: %s\n", j, j, r, r <= 1.05 ? "met" : "NOT MET" }'
[ ${#commands[@]} -eq 4 ] &&
  echo "-j 1 / -j $jobs:       $(awk '{ print $3 / $1 }' "$dir/times" | summary %.2f)"
rm -rf "$dir/run"
