#!/usr/bin/env bash
# compare_runs.sh: shows that two builds of pelkaro behave byte for byte the
# same over many generated conferences and option mixes.
#
#   bash tools/compare_runs.sh OLD_PELKARO NEW_PELKARO MAKE_CONFERENCE [WORKDIR]
#
# For every seed (1..COMPARE_SEEDS, default 40) one conference is generated
# with MAKE_CONFERENCE, in a shape chosen from the seed, and for some seeds
# damaged afterwards (garbage in the HEADER record, a broken message chain, a
# partial record at the end). For every option mix in MIXES below the
# conference is copied into two fresh directories; OLD runs in one and NEW in
# the other, right after each other (same day, same archive name), with the
# same arguments and the same standard input. Compared are the exit code,
# stdout, stderr and every file left in the directory, WORK subdirectory
# included. Only the time of day in the "DD Mon HH:MM:SS" stamps and the
# seconds of "done in N sec." are normalised, in stdout and in the activity
# log; everything else must match exactly.
#
# Every difference is printed with its case and a short diff; the last line
# is "compared N runs, M differ" and the exit status is 1 when M > 0 (2 for a
# usage error). The directory pairs of differing cases are kept for a look
# under WORKDIR/differ (the first 10).
set -u
set -f  # option words are split into arguments, never globbed
export LC_ALL=C

usage() {
  echo "usage: bash tools/compare_runs.sh OLD_PELKARO NEW_PELKARO MAKE_CONFERENCE [WORKDIR]" >&2
  exit 2
}

if [ $# -lt 3 ] || [ $# -gt 4 ]; then usage; fi

# The programs run inside the case directories, so their paths are made
# absolute first.
absolute_program() {
  local found
  found=$(command -v -- "$1") || { echo "compare_runs: no program $1" >&2; exit 2; }
  readlink -f -- "$found"
}
OLD=$(absolute_program "$1")
NEW=$(absolute_program "$2")
MAKE=$(absolute_program "$3")
SEEDS=${COMPARE_SEEDS:-40}
case $SEEDS in
  '' | *[!0-9]*) echo "compare_runs: COMPARE_SEEDS must be a number" >&2; exit 2 ;;
esac

if [ $# -eq 4 ]; then
  mkdir -p -- "$4" || exit 2
  WORKDIR=$(readlink -f -- "$4")
  OWN_WORKDIR=0
else
  WORKDIR=$(mktemp -d "${TMPDIR:-/tmp}/compare_runs.XXXXXX") || exit 2
  OWN_WORKDIR=1
fi
PRISTINE=$WORKDIR/pristine
OLD_DIR=$WORKDIR/old
NEW_DIR=$WORKDIR/new
IO=$WORKDIR/io
KEPT=$WORKDIR/differ
rm -rf -- "$PRISTINE" "$OLD_DIR" "$NEW_DIR" "$IO" "$KEPT"
mkdir -p -- "$IO"

# The option mixes: "STDIN|ARGUMENTS". STDIN is "-" for /dev/null, otherwise
# a printf format of the answers typed (empty: input that ends at once).
# Arguments are split at blanks; backslashes stay as they are.
MIXES=$(cat <<'EOF'
-|-m tennism.def -km 60
-|-m tennism.def -mm 200
-|-m tennism.def -km 60 -mm 200 -r -s
-|-m tennism.def -r
-|-m tennism.def -r -q
-|-m tennism.def -pip -km 30
-|-m tennism.def -pip -r -km 30 -s
-|-m tennism.def -km 60 -r -s -u tennisu.def -ku 90 -xu 10
-|-m tennism.def -u tennisu.def -ku 60
-|-m tennism.def -u tennisu.def -ku 60 -q
-|-m tennism.def -r -u tennisu.def -ku 30 -w WORK
-|-m tennism.def -km 60 -w WORK -s
3\n10\n|-m tennism.def -fix
1\n5\n|-m tennism.def -fix
x\n99\n2\n7\n|-m tennism.def -fix
|-m tennism.def -fix
3\n10\n|-m tennism.def -fix -q -pip -mm 20
-|-l pelkaro.log -m tennism.def -km 60 -r -s -u tennisu.def -ku 90
-|
-|-m tennism.def -km
-|-m tennism.def -kmm 5
-|-m tennism.def -km sixty
-|-m tennism.def -mm 40000
-|-m tennism.def -ku 40000 -u tennisu.def
\n|
5\n|-m tennism.def -fix
2\n20\n|-l pelkaro.log -m tennism.def -fix -s -km 30 -r -u tennisu.def -ku 60 -w WORK
36\n32000\n|-m tennism.def -fix -pip -r -u tennisu.def -ku 45 -xu 20
-|-m tennism.def -mm 0 -s
-|-M TENNISM.DEF -KM 45 -MM 100 -R -S -Q -U TENNISU.DEF -KU 60 -XU 10
-|-m tennism.def -km -5 -s
-|-m tennism.def -km60 -r
-|-m tennism.def -km 10 -km 90 -mm 300 -mm 150 -s -s
-|-m tennism.def -mm 32767 -km 32767 -r -q
-|-m nosuch.def -km 60 -u tennisu.def -ku 60
-|-u tennisu.def -ku 60
-|-m tennism.def -u tennisu.def
-|-m tennism.def -km 60 -w NOWORK
-|-m tennism.def -w WORK/ -r -s -u tennisu.def -ku 45 -xu 20
-|-m .\tennism.def -km 60 -s -u ./TENNISU.def -ku 60
-|-l pelkaro.log -m tennism.def -pip -r -mm 100 -s -u tennisu.def -ku 90 -xu 10 -q
-|-m tennism.def -u tennisu.def -ku 0 -xu 0 -r
-|-m tennism.def -u tennisu.def -ku 70000 -xu -1
-|-m tennism.def -km 60 -mm 200 -l
-|-l pelkaro.log -m tennism.def -r -u nosuch.def -ku 30
-|-n -m tennism.def -km 60 -mm 200 -r -s -u tennisu.def -ku 90 -xu 10
-|-n -l pelkaro.log -m tennism.def -km 400 -mm 7000 -r -s -u tennisu.def -ku 200 -q
-|-n -m tennism.def -r
-|-n -m tennism.def -km 30 -pip -s
-|-n -m tennism.def -mm 0 -s -u tennisu.def -ku 60
-|-n -m tennism.def -u tennisu.def -ku 0 -xu 0 -r
-|-n -m tennism.def -u tennisu.def -ku 60
-|-n -m tennism.def -km 100
3\n10\n|-n -m tennism.def -fix
2\n20\n|-n -l pelkaro.log -m tennism.def -fix -s -km 30 -r -u tennisu.def -ku 60 -w WORK
-|-check -m tennism.def -u tennisu.def
-|-check -m tennism.def
-|-l pelkaro.log -check -u tennisu.def -m tennism.def
-|-bak -m tennism.def -km 60 -r -s -u tennisu.def -ku 60
-|-bak -l pelkaro.log -m tennism.def -pip -mm 100
-|-undo -m tennism.def -u tennisu.def
-|-l pelkaro.log -l other.log -m tennism.def -km 60
-|-l -m tennism.def -r -u tennisu.def -ku 60
EOF
)

# ---------------------------------------------------------------------------
# Conference shapes and damage, from the seed.

MESSAGE_COUNTS=(0 1 50 400 3000)
USER_COUNTS=(0 10 60 500)

# Sets SHAPE_ARGS (for MAKE_CONFERENCE), SHAPE (its description) and DAMAGE
# (none, header-random, header-digits, chain-garbage, chain-zero, chain-long,
# chain-nomark, partial-tail) for a seed. The moduli differ so that within the
# first seeds every message count meets every node count and every users
# shape, and every kind of chain damage meets a file that holds messages.
choose_shape() {
  local seed=$1 nodes users slots names
  nodes=$((1 + (seed / 5) % 5))
  SHAPE_ARGS=(--seed "$seed" --nodes "$nodes")
  if [ $((seed % 20)) -eq 7 ]; then
    SHAPE_ARGS+=(--records 1000)
    SHAPE="records 1000"
  elif [ $((seed % 20)) -eq 17 ]; then
    SHAPE_ARGS+=(--records 32767)  # a full message file
    SHAPE="records 32767"
  else
    SHAPE_ARGS+=(--messages "${MESSAGE_COUNTS[seed % 5]}")
    SHAPE="messages ${MESSAGE_COUNTS[seed % 5]}"
  fi
  SHAPE+=" nodes $nodes"
  users=${USER_COUNTS[seed % 4]}
  if [ "$users" -gt 0 ]; then
    if [ $(((seed / 3) % 2)) -eq 1 ]; then
      slots=$((users + 1))
    else
      slots=$((users + users / 2))
    fi
    if [ $(((seed / 2) % 2)) -eq 1 ]; then names=hostile; else names=ordinary; fi
    SHAPE_ARGS+=(--users "$users" --slots "$slots" --names "$names")
    SHAPE+=" users $users slots $slots $names"
  else
    SHAPE+=" no users file"
  fi
  if [ $((seed % 6)) -eq 5 ]; then
    if [ $(((seed / 6) % 2)) -eq 0 ]; then DAMAGE=header-random; else DAMAGE=header-digits; fi
  elif [ $((seed % 6)) -eq 2 ]; then
    case $(((seed / 6 + seed / 24) % 4)) in
      0) DAMAGE=chain-garbage ;;
      1) DAMAGE=chain-zero ;;
      2) DAMAGE=chain-long ;;
      *) DAMAGE=chain-nomark ;;
    esac
  elif [ $((seed % 9)) -eq 4 ]; then
    DAMAGE=partial-tail
  else
    DAMAGE=none
  fi
}

# Writes the bytes given as a printf format over FILE at byte OFFSET.
overwrite() {
  local file=$1 offset=$2 format=$3
  # shellcheck disable=SC2059
  printf "$format" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# A printf format of COUNT bytes, the same for the same seed on every run.
garbage_format() {
  local x=$1 count=$2 i format=
  for ((i = 0; i < count; ++i)); do
    x=$(((x * 1103515245 + 12345) & 0x7fffffff))
    format+=$(printf '\\x%02x' $(((x >> 16) & 255)))
  done
  printf '%s' "$format"
}

# The record number of the message header block in the middle of the chain,
# or nothing when the file holds no message. A header block carries ':' at
# byte 60 and '-' at bytes 69 and 72 (its time and date); text blocks never
# carry that combination in generated files.
middle_header_record() {
  od -An -v -tx1 -w128 "$1" |
    awk '$61 == "3a" && $70 == "2d" && $73 == "2d" { found[++n] = NR }
         END { if (n > 0) print found[int(n / 2) + 1] }'
}

# Applies DAMAGE to the message file in $PRISTINE; adds to SHAPE what was done.
damage_conference() {
  local seed=$1 file=$PRISTINE/TENNISM.DEF record offset
  case $DAMAGE in
    none) return ;;
    header-random)
      overwrite "$file" 0 "$(garbage_format "$seed" 128)"
      SHAPE+=", HEADER record overwritten with random bytes" ;;
    header-digits)
      # Fields that read as numbers but fit no file.
      overwrite "$file" 0 "$(printf '%0128d' 0 | tr 0 7)"
      SHAPE+=", HEADER record overwritten with digits" ;;
    partial-tail)
      printf '%050d' "$seed" >>"$file"
      SHAPE+=", 50 bytes of a partial record appended" ;;
    chain-*)
      record=$(middle_header_record "$file")
      if [ -z "$record" ]; then
        SHAPE+=", no message to break the chain at"
        return
      fi
      offset=$(((record - 1) * 128))
      case $DAMAGE in
        chain-garbage) overwrite "$file" "$offset" "$(garbage_format "$seed" 128)" ;;
        chain-zero) overwrite "$file" $((offset + 116)) '0   ' ;;
        chain-long) overwrite "$file" $((offset + 116)) '9999' ;;
        chain-nomark) overwrite "$file" $((offset + 60)) ' ' ;;
      esac
      SHAPE+=", message chain broken at record $record ($DAMAGE)" ;;
  esac
}

# ---------------------------------------------------------------------------
# Running and comparing one case.

# The activity log named with -l in the argument words, if any.
log_name() {
  local i word
  for ((i = 0; i + 1 < ${#ARGV[@]}; ++i)); do
    word=${ARGV[i]}
    if [ "${word,,}" = "-l" ]; then
      printf '%s' "${ARGV[i + 1]}"
      return
    fi
  done
}

# True when NAME (in the old case directory) is the activity log of any -l
# of the arguments: the run writes its lines to each one it opens.
is_a_log() {
  local i word
  for ((i = 0; i + 1 < ${#ARGV[@]}; ++i)); do
    word=${ARGV[i]}
    if [ "${word,,}" = "-l" ] && [ "$OLD_DIR/$1" -ef "$OLD_DIR/${ARGV[i + 1]}" ]; then
      return 0
    fi
  done
  return 1
}

normalise() {
  sed -e 's/\([0-9][0-9] [A-Z][a-z][a-z] \)[0-9][0-9]:[0-9][0-9]:[0-9][0-9]/\100:00:00/g' \
      -e 's/done in [0-9][0-9]* sec\./done in 0 sec./g' "$1"
}

# Runs PROGRAM in DIR with ARGV and the case's stdin; output goes to $IO/TAG.*.
run_in() {
  local program=$1 dir=$2 tag=$3 rc
  (cd "$dir" && exec timeout 60 "$program" "${ARGV[@]}") <"$STDIN_FILE" \
    >"$IO/$tag.out" 2>"$IO/$tag.err"
  rc=$?
  echo "$rc" >"$IO/$tag.rc"
}

# A generation record with the case directory as DIR and each file's
# "DEVICE INODE SIZE MTIME ..." line with its size and what follows the time.
normalise_generation() {
  local dir=$1 file=$2
  sed -E -e "s|$dir/|DIR/|g" -e 's/^[0-9]+ [0-9]+ ([0-9]+) [0-9]+( -?[0-9]+)*$/- - \1 -\2/' "$file"
}

# A short, printable diff of two files: where they part, then a few lines
# with carriage returns made line ends.
show_diff() {
  local label=$1 a=$2 b=$3
  echo "  $label differs $(cmp -- "$a" "$b" 2>&1 | sed -e 's/^.* differ: /at /' -e 's/^cmp: //' | head -n 1)"
  diff <(tr '\r' '\n' <"$a" | cat -v | cut -c1-150) \
       <(tr '\r' '\n' <"$b" | cat -v | cut -c1-150) |
    head -n 10 | sed 's/^/    /'
}

# Compares the finished pair; prints the differences, returns 1 when any.
compare_pair() {
  local differ=0 log name old_rc new_rc
  old_rc=$(cat "$IO/old.rc")
  new_rc=$(cat "$IO/new.rc")
  if [ "$old_rc" != "$new_rc" ]; then
    echo "  exit code differs: old $old_rc, new $new_rc"
    differ=1
  fi
  normalise "$IO/old.out" >"$IO/old.out.n"
  normalise "$IO/new.out" >"$IO/new.out.n"
  if ! cmp -s "$IO/old.out.n" "$IO/new.out.n"; then
    show_diff stdout "$IO/old.out.n" "$IO/new.out.n"
    differ=1
  fi
  if ! cmp -s "$IO/old.err" "$IO/new.err"; then
    show_diff stderr "$IO/old.err" "$IO/new.err"
    differ=1
  fi
  (cd "$OLD_DIR" && find . -printf '%y %p\n' | sort) >"$IO/old.files"
  (cd "$NEW_DIR" && find . -printf '%y %p\n' | sort) >"$IO/new.files"
  if ! cmp -s "$IO/old.files" "$IO/new.files"; then
    echo "  files left differ (< old, > new):"
    diff "$IO/old.files" "$IO/new.files" | grep '^[<>]' | head -n 10 | cat -v | sed 's/^/    /'
    differ=1
  fi
  log=$(log_name)
  while IFS= read -r name; do
    name=${name#f ./}
    if [ -n "$log" ] && is_a_log "$name"; then
      normalise "$OLD_DIR/$name" >"$IO/old.log.n"
      normalise "$NEW_DIR/$name" >"$IO/new.log.n"
      if ! cmp -s "$IO/old.log.n" "$IO/new.log.n"; then
        show_diff "log $name" "$IO/old.log.n" "$IO/new.log.n"
        differ=1
      fi
    elif [ "${name%.\$\$G}" != "$name" ]; then
      # The generation record of -bak names its files by path and holds their
      # device, inode and time, which differ between the two directories:
      # compared with those put aside, the sizes and the rest kept.
      normalise_generation "$OLD_DIR" "$OLD_DIR/$name" >"$IO/old.gen.n"
      normalise_generation "$NEW_DIR" "$NEW_DIR/$name" >"$IO/new.gen.n"
      if ! cmp -s "$IO/old.gen.n" "$IO/new.gen.n"; then
        show_diff "file $name" "$IO/old.gen.n" "$IO/new.gen.n"
        differ=1
      fi
    elif ! cmp -s -- "$OLD_DIR/$name" "$NEW_DIR/$name"; then
      show_diff "file $name" "$OLD_DIR/$name" "$NEW_DIR/$name"
      differ=1
    fi
  done < <(comm -12 "$IO/old.files" "$IO/new.files" | grep '^f ')
  return "$differ"
}

RUNS=0
DIFFERING=0
STDIN_FILE=$IO/stdin
for ((seed = 1; seed <= SEEDS; ++seed)); do
  choose_shape "$seed"
  rm -rf -- "$PRISTINE"
  mkdir -p -- "$PRISTINE"
  if ! "$MAKE" "$PRISTINE" "${SHAPE_ARGS[@]}" >"$IO/make.out" 2>&1; then
    echo "compare_runs: $MAKE failed for seed $seed (${SHAPE_ARGS[*]}):" >&2
    cat "$IO/make.out" >&2
    exit 2
  fi
  damage_conference "$seed"
  mkdir -- "$PRISTINE/WORK"
  [ -t 2 ] && printf '\rseed %d/%d, %d runs, %d differ ' "$seed" "$SEEDS" "$RUNS" "$DIFFERING" >&2

  while IFS='|' read -r input args; do
    read -r -a ARGV <<<"$args"
    if [ "$input" = "-" ]; then
      cp /dev/null "$STDIN_FILE"
      stdin_text=/dev/null
    else
      # shellcheck disable=SC2059
      printf -- "$input" >"$STDIN_FILE"
      stdin_text="'$input'"
    fi
    rm -rf -- "$OLD_DIR" "$NEW_DIR"
    cp -a -- "$PRISTINE" "$OLD_DIR"
    cp -a -- "$PRISTINE" "$NEW_DIR"
    # Right after each other, so that both see the same date.
    run_in "$OLD" "$OLD_DIR" old
    run_in "$NEW" "$NEW_DIR" new
    RUNS=$((RUNS + 1))
    if ! report=$(compare_pair); then
      DIFFERING=$((DIFFERING + 1))
      [ -t 2 ] && printf '\r\033[K' >&2
      echo "DIFFER: seed $seed [$SHAPE] stdin $stdin_text args: ${args:-(none)}"
      printf '%s\n' "$report"
      if [ "$DIFFERING" -le 10 ]; then
        mkdir -p -- "$KEPT/$DIFFERING"
        mv -- "$OLD_DIR" "$KEPT/$DIFFERING/old"
        mv -- "$NEW_DIR" "$KEPT/$DIFFERING/new"
        cp -- "$IO"/old.out "$IO"/old.err "$IO"/new.out "$IO"/new.err "$KEPT/$DIFFERING/"
        printf 'seed %s [%s] stdin %s args: %s\n' "$seed" "$SHAPE" "$stdin_text" "$args" \
          >"$KEPT/$DIFFERING/case"
      fi
    fi
  done <<<"$MIXES"
done
[ -t 2 ] && printf '\r\033[K' >&2

rm -rf -- "$PRISTINE" "$OLD_DIR" "$NEW_DIR" "$IO"
if [ "$DIFFERING" -gt 0 ]; then
  echo "the differing cases are kept in $KEPT"
elif [ "$OWN_WORKDIR" -eq 1 ]; then
  rmdir -- "$WORKDIR"
fi
echo "compared $RUNS runs, $DIFFERING differ"
[ "$DIFFERING" -eq 0 ]
