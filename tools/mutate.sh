#!/usr/bin/env bash
# Mutation run: puts each small bug of tools/mutants/mutants.txt into a copy
# of the tree, one at a time, builds it and runs the plain ctest, and tells
# for each whether a test caught it.
#
#   tools/mutate.sh [-s SLOTS] [-j BUILD_JOBS] [-t TEST_JOBS] [-l SECONDS]
#                   [-p SECONDS] [-r REV] [-d DIR] [-f LIST] [-B] [ID ...]
#
#   -s  copies of the tree worked on side by side (default 2)
#   -j  build jobs per copy (default 2), -t  ctest jobs per copy (default 2)
#   -l  time limit of one mutant's whole ctest in seconds (default 600) and
#   -p  of each test in it (default 120, three times the slowest test); a
#       mutant that passes either counts as caught (it made a test hang)
#   -r  the commit to mutate (default HEAD of this tree; the copies are
#       clones, so commit what the run is to see)
#   -d  where the copies live (default /tmp/pelkaro-mutants); kept between
#       runs so that each build after the first is incremental
#   -f  the mutant list (default tools/mutants/mutants.txt)
#   -B  no ctest of the unchanged tree first (it passed a moment ago)
#   ID  only these mutants (default all)
#
# A test that fails is run once more (ctest --repeat until-pass:2): a test
# that depends on timing and fails under load does not count as a catch.
#
# Prints a line per mutant: caught (with the first test that failed),
# survived, stale (its snippet is no longer found exactly once: not counted)
# or nobuild (it does not compile: not counted), then the score. The working
# tree is never changed. Exit code 0 when no mutant survived, 1 otherwise.
set -euo pipefail

slots=2 build_jobs=2 test_jobs=2 limit=600 per_test=120 rev=HEAD baseline=1
top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
root=/tmp/pelkaro-mutants
list=$top/tools/mutants/mutants.txt
while getopts "s:j:t:l:p:r:d:f:Bh" opt; do
  case $opt in
    s) slots=$OPTARG ;;
    j) build_jobs=$OPTARG ;;
    t) test_jobs=$OPTARG ;;
    l) limit=$OPTARG ;;
    p) per_test=$OPTARG ;;
    B) baseline=0 ;;
    r) rev=$OPTARG ;;
    d) root=$OPTARG ;;
    f) list=$(realpath "$OPTARG") ;;
    *) sed -n '2,27p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sha=$(git -C "$top" rev-parse --verify "$rev^{commit}")
started=$(date +%s)
run=$root/run
rm -rf "$run" && mkdir -p "$run/logs"

# The mutants, one per line of $run/queue: "id<TAB>file<TAB>find<TAB>replace<TAB>what".
python3 - "$list" "$run/queue" "$@" <<'EOF'
import sys
src, out, wanted = sys.argv[1], sys.argv[2], set(sys.argv[3:])
rows, cur = [], None
for n, line in enumerate(open(src, encoding="utf-8").read().split("\n"), 1):
    if line.startswith("#"):
        continue
    if not line.strip():
        cur = None
        continue
    if cur is None:
        ident, _, path = line.partition(" ")
        cur = {"id": ident, "file": path.strip()}
        rows.append(cur)
        continue
    tag, text = line[:2], line[2:]
    key = {"- ": "find", "+ ": "replace", "? ": "what"}.get(tag)
    if key is None or key in cur:
        sys.exit(f"{src}:{n}: expected '- ', '+ ' or '? ' once each")
    cur[key] = text.strip()
ids = [r["id"] for r in rows]
if len(ids) != len(set(ids)):
    sys.exit(f"{src}: a mutant id is used twice")
for r in rows:
    if not all(k in r for k in ("find", "replace", "what")) or r["find"] == r["replace"]:
        sys.exit(f"{src}: mutant {r['id']} is incomplete")
unknown = wanted - set(ids)
if unknown:
    sys.exit("no such mutant: " + " ".join(sorted(unknown)))
with open(out, "w", encoding="utf-8") as f:
    for r in rows:
        if not wanted or r["id"] in wanted:
            f.write("\t".join(r[k] for k in ("id", "file", "find", "replace", "what")) + "\n")
EOF
total=$(wc -l <"$run/queue")
: >"$run/next"
echo "mutate: $total mutants of $(git -C "$top" log -1 --format='%h %s' "$sha" | cut -c1-60)"
echo "mutate: $slots copies in $root, $build_jobs build and $test_jobs test jobs each"

# Puts the mutant's text into (or back out of) a file of a copy.
#   apply FILE FIND REPLACE  -> exit 0 applied, 3 snippet found not exactly once
apply() {
  python3 - "$@" <<'EOF'
import sys
path, find, replace = sys.argv[1:4]
text = open(path, encoding="utf-8", newline="").read()
if text.count(find) != 1:
    sys.exit(3)
open(path, "w", encoding="utf-8", newline="").write(text.replace(find, replace, 1))
EOF
}

# The copy of slot $1 at $sha, configured and built unchanged.
prepare() {
  local dir=$root/slot$1
  if [ ! -d "$dir/tree/.git" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    git clone -q --no-checkout "$top" "$dir/tree"
  fi
  git -C "$dir/tree" fetch -q "$top" "$sha"
  git -C "$dir/tree" checkout -q -f --detach "$sha"
  git -C "$dir/tree" clean -q -fdx
  cmake -S "$dir/tree" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Once more after a failure: a program of a run stopped a moment ago may
  # still be running from the build directory ("text file busy").
  cmake --build "$dir/build" -j "$build_jobs" >"$run/logs/slot$1.build" 2>&1 ||
    { sleep 5; cmake --build "$dir/build" -j "$build_jobs" >"$run/logs/slot$1.build" 2>&1; }
}

# The quickest tests first: most mutants are caught by a unit test, and
# --stop-on-failure then ends the run within seconds. ctest runs the tests of
# highest cost first, so each test's cost is set to the inverse of its time in
# the unchanged tree's run (ctest keeps those times in its build directory).
quick_first() {  # quick_first BUILD_DIR
  local data=$1/Testing/Temporary/CTestCostData.txt
  [ -f "$run/times" ] || return 0
  mkdir -p "${data%/*}"
  awk '{ printf "%s %s %.6f\n", $1, $2, 1 / ($3 + 0.001) }' "$run/times" >"$data"
}

run_ctest() {  # run_ctest BUILD_DIR LOG
  quick_first "$1"
  timeout --kill-after=30 "$limit" ctest --test-dir "$1" -j "$test_jobs" --stop-on-failure \
    --repeat until-pass:2 --timeout "$per_test" --output-on-failure >"$2" 2>&1
}

# The first test that failed, from a ctest log.
first_failure() {
  sed -n '/The following tests FAILED/,$p' "$1" | sed -n '2s/^[[:space:]]*[0-9]* - //p' |
    cut -c1-70
}

# Takes the next mutant off the queue, under a lock: prints its line number.
next_mutant() {
  local n
  n=$(flock "$run/next" sh -c 'n=$(($(wc -c <"$1") + 1)); printf x >>"$1"; echo $n' _ "$run/next")
  [ "$n" -le "$total" ] && echo "$n"
}

worker() {
  local slot=$1 dir=$root/slot$1 n id file find replace what t0 status test
  while n=$(next_mutant); do
    IFS=$'\t' read -r id file find replace what < <(sed -n "${n}p" "$run/queue")
    t0=$(date +%s) test=""
    local target=$dir/tree/$file saved=$dir/saved
    if [ ! -f "$target" ]; then
      status=stale
    else
      cp -p "$target" "$saved"
      if ! apply "$target" "$find" "$replace"; then
        status=stale
      elif ! cmake --build "$dir/build" -j "$build_jobs" >"$run/logs/$id.build" 2>&1; then
        status=nobuild
      elif run_ctest "$dir/build" "$run/logs/$id.ctest"; then
        status=survived
      else
        status=caught
        test=$(first_failure "$run/logs/$id.ctest")
        [ -n "$test" ] || test="(time limit or ctest error)"
      fi
      # Back to the original text; a new mtime makes the next build compile it again.
      cat "$saved" >"$target"
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$id" "$status" "$(($(date +%s) - t0))" "$test" "$what" \
      >>"$run/results"
    printf '%-12s %-8s %4ss  %s\n' "$id" "$status" "$(($(date +%s) - t0))" \
      "${test:-$what}"
  done
}

for s in $(seq 1 "$slots"); do prepare "$s" & done
for s in $(seq 1 "$slots"); do
  wait -n || { echo "mutate: a copy does not build (see $run/logs)"; exit 2; }
done
echo "mutate: copies built in $(($(date +%s) - started)) s"
if [ "$baseline" = 1 ] && ! run_ctest "$root/slot1/build" "$run/logs/baseline.ctest"; then
  echo "mutate: the unchanged tree fails: $(first_failure "$run/logs/baseline.ctest")"
  exit 2
fi
# The times of the tests, for quick_first: the ones kept from the last run of
# the unchanged tree, else those ctest has kept in the first copy.
data=$root/slot1/build/Testing/Temporary/CTestCostData.txt
if [ "$baseline" = 1 ] || [ ! -f "$root/times" ]; then
  [ -f "$data" ] && sed '/^---$/,$d' "$data" >"$root/times"
fi
[ -f "$root/times" ] && cp "$root/times" "$run/times"
: >"$run/results"
for s in $(seq 1 "$slots"); do worker "$s" & done
wait

caught=$(awk -F'\t' '$2 == "caught"' "$run/results" | wc -l)
survived=$(awk -F'\t' '$2 == "survived"' "$run/results" | wc -l)
stale=$(awk -F'\t' '$2 == "stale" || $2 == "nobuild"' "$run/results" | wc -l)
echo "mutate: survivors:"
awk -F'\t' '$2 == "survived" { printf "  %-12s %s\n", $1, $5 }' "$run/results" | sort
echo "mutate: $caught caught, $survived survived, $stale stale or not building (not counted);" \
  "score $caught/$((caught + survived)); $(($(date +%s) - started)) s"
[ "$survived" -eq 0 ]
