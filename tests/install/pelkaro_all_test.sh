#!/usr/bin/env bash
# pelkaro-all, the runner of many conferences from one list: how it splits a
# line into words, the report and its exit status, how many runs go at once,
# a signal that stops it, and 50 generated conferences run at once against
# the same lines run one after another on copies.
#
#   pelkaro_all_test.sh PELKARO_ALL PELKARO MAKE_CONFERENCE
#
# Most cases run pelkaro-all on a stand-in program (PELKARO=stub) that
# records its arguments, exits with a given code or sleeps; the last two run
# the real program.
set -uo pipefail
export LC_ALL=C

all=$(readlink -f "$1") real=$(readlink -f "$2") make_conference=$(readlink -f "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp  # pelkaro-all keeps the runs' output here; must be left empty
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- The stand-in program. Its first word says what it does:
#   args TAG WORD...      writes <TAG><WORD>... to $STUB_OUT/TAG
#   exit CODE LINE...     writes each LINE to stderr, exits with CODE
#   exitraw CODE TEXT     writes TEXT to stderr without a line end
#   signal NAME           kills itself with the signal
#   busy TAG SECONDS      counts the stand-ins running at once, notes its
#                         standard input, sleeps, prints "out TAG"
#   hang                  notes its pid and sleeps a minute
#   report CODE LINE      appends LINE to the report it was given, exits
#                         with CODE
# A leading "-report FILE" (which pelkaro-all gives each run when it builds
# the table, the metrics or -report) names the stand-in's report.
stub=$work/stub
cat >"$stub" <<'EOF'
#!/usr/bin/env bash
report=
if [ "$1" = -report ]; then report=$2; shift 2; fi
mode=$1
shift
case $mode in
  report) [ -n "$report" ] && printf '%s\n' "$2" >>"$report"; exit "$1" ;;
  args) tag=$1; printf '<%s>' "$@" >"$STUB_OUT/$tag" ;;
  exit) code=$1; shift; for l in "$@"; do echo "$l" >&2; done; exit "$code" ;;
  exitraw) printf '%s' "$2" >&2; exit "$1" ;;
  signal) kill -s "$1" $$; sleep 5 ;;
  busy)
    mkdir "$STUB_OUT/running/$$"
    ls "$STUB_OUT/running" | wc -l >>"$STUB_OUT/counts"
    readlink /proc/self/fd/0 >>"$STUB_OUT/stdin"
    sleep "$2"
    rmdir "$STUB_OUT/running/$$"
    echo "out $1"
    ;;
  hang) echo $$ >>"$STUB_OUT/pids"; exec sleep 60 ;;
esac
EOF
chmod +x "$stub"
fresh_stub_out() {
  rm -rf "$work/stub-out"
  mkdir -p "$work/stub-out/running"
  export STUB_OUT=$work/stub-out
}
# run_all NAME LIST [OPTIONS...]: pelkaro-all on the stand-in, in $work/cwd
# (which holds files, so a word that a shell would glob has something to
# match); leaves $rc, $work/NAME.out and $work/NAME.err.
mkdir -p "$work/cwd"
touch "$work/cwd/a.def" "$work/cwd/b.def"
run_all() {
  local name=$1 list=$2
  shift 2
  (cd "$work/cwd" && PELKARO=$stub "$all" "$@" "$list" </dev/null >"$work/$name.out" 2>"$work/$name.err")
  rc=$?
}
expect_text() {  # what, expected text, file
  local got
  got=$(cat "$3")
  if [ "$got" != "$2" ]; then
    fail "$1: expected"
    printf '%s\n' "$2" | sed 's/^/    | /' >&2
    echo "  got" >&2
    printf '%s\n' "$got" | sed 's/^/    | /' >&2
  fi
}

# --- Splitting a line into words. Each case: what it shows, the line, and
# the words the program must get (the stand-in writes them as <word>...).
split_cases=(
  "plain"
  'args t1 -q -m /srv/bbs/tennism.def -km 60'
  '<t1><-q><-m></srv/bbs/tennism.def><-km><60>'

  "blanks and tabs"
  $'  args\tt2  -m \t x   -r  '
  '<t2><-m><x><-r>'

  "single quotes keep everything"
  "args t3 -m '/srv/my bbs/\"x\" \\n'"
  '<t3><-m></srv/my bbs/"x" \n>'

  "double quotes keep all but \\\" and \\\\"
  'args t4 -m "a \"b\" \\c \d $HOME"'
  '<t4><-m><a "b" \c \d $HOME>'

  "a backslash outside quotes keeps the next character"
  "args t5 -m a\\ b\\'c\\\\"
  "<t5><-m><a b'c\\>"

  "a backslash and no quote"
  'args t5b -m a\ b\\c'
  '<t5b><-m><a b\c>'

  "quoted parts of one word"
  "args t6 -m a'b c'\"d e\"f"
  '<t6><-m><ab cd ef>'

  "empty words"
  "args t7 -l \"\" ''"
  '<t7><-l><><>'

  "a comment after the words"
  'args t8 -q # -r "'
  '<t8><-q>'

  "a hash inside a word"
  'args t9 -m a#b'
  '<t9><-m><a#b>'

  "shell characters are plain characters"
  'args t10 $HOME ~ * ?.def ; | & > x < y $(id) `id` ${X} (a) !!'
  '<t10><$HOME><~><*><?.def><;><|><&><>><x><<><y><$(id)><`id`><${X}><(a)><!!>'

  "a DOS line end"
  $'args t11 -q -r\r'
  '<t11><-q><-r>'
)
fresh_stub_out
: >"$work/split.list"
for ((i = 0; i < ${#split_cases[@]}; i += 3)); do
  printf '%s\n' "${split_cases[i + 1]}" >>"$work/split.list"
done
printf 'args t12 -m last -r' >>"$work/split.list"
split_cases+=("a last line without a line end" "" '<t12><-m><last><-r>')
run_all split "$work/split.list"
[ "$rc" -eq 0 ] || fail "word splitting: exit $rc, $(cat "$work/split.err")"
for ((i = 0; i < ${#split_cases[@]}; i += 3)); do
  what=${split_cases[i]}
  want=${split_cases[i + 2]}
  tag=${want#<}
  tag=${tag%%>*}
  if [ ! -f "$STUB_OUT/$tag" ]; then
    fail "word splitting, $what: the line did not run"
  elif [ "$(cat "$STUB_OUT/$tag")" != "$want" ]; then
    fail "word splitting, $what: got $(cat "$STUB_OUT/$tag"), expected $want"
  fi
done

# --- The command line of pelkaro-all itself: each case ends with exit code 2
# and a line on the standard error, and runs nothing.
printf 'args ran\n' >"$work/one.list"
mkdir "$work/a-directory"
usage_cases=(
  'no list|'
  'two lists|one.list one.list'
  '-j without a number|-j'
  '-j 0|-j 0 one.list'
  '-j not a number|-j four one.list'
  '-j negative|-j -2 one.list'
  'an unknown option|-x one.list'
  'a missing list|missing.list'
  'a directory as the list|a-directory'
)
cp "$work/one.list" "$work/cwd/one.list"
ln -s "$work/a-directory" "$work/cwd/a-directory"
for c in "${usage_cases[@]}"; do
  what=${c%%|*}
  read -r -a args <<<"${c#*|}"
  fresh_stub_out
  (cd "$work/cwd" && PELKARO=$stub "$all" "${args[@]}" </dev/null >"$work/usage.out" 2>"$work/usage.err")
  rc=$?
  [ "$rc" -eq 2 ] || fail "$what: exit $rc, expected 2"
  [ -s "$work/usage.err" ] || fail "$what: nothing said on the standard error"
  [ -e "$STUB_OUT/ran" ] && fail "$what: a run was started"
done
fresh_stub_out
(cd "$work/cwd" && PELKARO=$stub "$all" -j "" one.list </dev/null >/dev/null 2>"$work/usage.err")
rc=$?
[ "$rc" -eq 2 ] || fail "-j with an empty number: exit $rc, expected 2"
[ -e "$STUB_OUT/ran" ] && fail "-j with an empty number: a run was started"
PELKARO=$work/no-such-program "$all" "$work/one.list" </dev/null >/dev/null 2>"$work/usage.err"
rc=$?
[ "$rc" -eq 2 ] || fail "a missing program: exit $rc, expected 2"
grep -q "no-such-program" "$work/usage.err" || fail "a missing program is not named"

# --- Which program runs: PELKARO, else the one beside the script, else the
# one on the PATH. A copy of the script alone in a folder finds the stand-in
# on the PATH; with none there it names both places it looked.
mkdir -p "$work/alone" "$work/onpath"
cp "$all" "$work/alone/pelkaro-all"
cp "$stub" "$work/onpath/pelkaro"
printf 'args path-run -q\n' >"$work/path.list"
fresh_stub_out
(unset PELKARO; PATH=$work/onpath:$PATH "$work/alone/pelkaro-all" "$work/path.list" </dev/null \
  >/dev/null 2>"$work/path.err")
rc=$?
[ "$rc" -eq 0 ] || fail "the program on the PATH: exit $rc, $(cat "$work/path.err")"
[ "$(cat "$STUB_OUT/path-run" 2>/dev/null)" = '<path-run><-q>' ] ||
  fail "the program on the PATH did not run the line"
(unset PELKARO; PATH=/usr/bin:/bin "$work/alone/pelkaro-all" "$work/path.list" </dev/null \
  >/dev/null 2>"$work/path.err")
rc=$?
[ "$rc" -eq 2 ] || fail "no program anywhere: exit $rc, expected 2"
grep -q "$work/alone/pelkaro" "$work/path.err" && grep -q 'PATH' "$work/path.err" ||
  fail "no program anywhere: the places looked in are not named: $(cat "$work/path.err")"

# --- --version: its own name and the program's version line, exit 0.
"$all" --version </dev/null >"$work/version.out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "--version: exit $rc"
[ "$(head -n 1 "$work/version.out")" = "pelkaro-all $("$real" --version </dev/null 2>/dev/null | head -n 1)" ] ||
  fail "--version says \"$(head -n 1 "$work/version.out")\", the program $("$real" --version </dev/null 2>&1 | head -n 1)"
"$all" --help </dev/null >"$work/help.out" 2>&1 || fail "--help: exit $?"
for word in -j -n --help --version 'Exit status'; do
  grep -qe "$word" "$work/help.out" || fail "--help does not mention $word"
done

# --- Exit status and report. Each case: the list, the exit status, and the
# whole standard error: a line for every run that failed or wrote to its
# standard error, in list order, with the line's number in the file.
report_cases=(
  "all well"
  $'exit 0\n\n# a comment\nexit 0\n'
  0
  ""

  "the highest code wins, every failure is named"
  $'# nightly\nexit 1 "! one"\nexit 3 "! three a" "! three b"\n\n   exit 0   \nexitraw 2 "! two, no line end"\n'
  3
  $'line 2: exit 1: exit 1 "! one"\n! one\nline 3: exit 3: exit 3 "! three a" "! three b"\n! three a\n! three b\nline 6: exit 2: exitraw 2 "! two, no line end"\n! two, no line end'

  "a run that ends with 0 but says ! is shown, the status stays 0"
  $'exit 0\nexit 0 "! Msgs renumbered without a user pass"\n'
  0
  $'line 2: exit 0: exit 0 "! Msgs renumbered without a user pass"\n! Msgs renumbered without a user pass'

  "a run killed by a signal counts as 3"
  $'exit 1\nsignal KILL\n'
  3
  $'line 1: exit 1: exit 1\nline 2: killed by SIGKILL: signal KILL'

  "a line that cannot be split is not run and counts as 2"
  $'exit 0 \'open\nexit 0 "open\nexit 0 trailing\\\nexit 1\n'
  2
  $'line 1: exit 2: exit 0 \'open\n! pelkaro-all: a \' quote is not closed: not run.\nline 2: exit 2: exit 0 "open\n! pelkaro-all: a " quote is not closed: not run.\nline 3: exit 2: exit 0 trailing\\\n! pelkaro-all: a backslash ends the line: not run.\nline 4: exit 1: exit 1'

  "a list without a conference line"
  $'# nothing tonight\n\n   \n'
  0
  ""
)
for ((i = 0; i < ${#report_cases[@]}; i += 4)); do
  what=${report_cases[i]}
  printf '%s' "${report_cases[i + 1]}" >"$work/report.list"
  fresh_stub_out
  run_all report "$work/report.list"
  [ "$rc" -eq "${report_cases[i + 2]}" ] || fail "$what: exit $rc, expected ${report_cases[i + 2]}"
  expect_text "$what: report" "${report_cases[i + 3]}" "$work/report.err"
done
[ -s "$work/report.out" ] && fail "a list without a conference line printed something"

# --- How many run at once, standard input, standard output in list order.
# Line k sleeps longer than line k+1, so with -j > 1 later lines end first.
: >"$work/busy.list"
for k in 1 2 3 4 5 6 7 8; do
  echo "busy $k 0.$((9 - k))" >>"$work/busy.list"
done
expected_out=$(for k in 1 2 3 4 5 6 7 8; do echo "out $k"; done)
processors=$(nproc)
jobs_cases=(  # options, at most at once, at least at once
  "-j 1|1|1"
  "-j3|3|2"
  "|$processors|$((processors > 1 ? 2 : 1))"
)
for c in "${jobs_cases[@]}"; do
  IFS='|' read -r opts most least <<<"$c"
  read -r -a args <<<"$opts"
  fresh_stub_out
  # Its own standard input is a file here, which the runs must not get.
  (cd "$work/cwd" && PELKARO=$stub "$all" "${args[@]}" "$work/busy.list" <"$work/busy.list" \
    >"$work/busy.out" 2>"$work/busy.err")
  rc=$?
  what="pelkaro-all ${opts:-without -j}"
  [ "$rc" -eq 0 ] || fail "$what: exit $rc"
  peak=$(sort -n "$STUB_OUT/counts" | tail -n 1)
  [ "$(wc -l <"$STUB_OUT/counts")" -eq 8 ] || fail "$what: not every line ran"
  [ "$peak" -le "$most" ] || fail "$what: $peak ran at once, at most $most may"
  [ "$peak" -ge "$least" ] || fail "$what: only $peak ran at once, expected at least $least"
  [ "$(sort -u "$STUB_OUT/stdin")" = /dev/null ] ||
    fail "$what: standard input of the runs: $(sort -u "$STUB_OUT/stdin" | tr '\n' ' ')"
  expect_text "$what: output in list order" "$expected_out" "$work/busy.out"
  [ -s "$work/busy.err" ] && fail "$what: a report for runs that went well: $(cat "$work/busy.err")"
done

# --- A signal stops the runs that are going, starts no more, and the report
# says so.
fresh_stub_out
printf 'hang\nhang\nhang\nhang\n' >"$work/hang.list"
(cd "$work/cwd" && PELKARO=$stub exec "$all" -j 2 "$work/hang.list" </dev/null \
  >"$work/hang.out" 2>"$work/hang.err") &
all_pid=$!
for _ in $(seq 100); do
  [ "$(cat "$STUB_OUT/pids" 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.05
done
started=$(date +%s)
kill -TERM "$all_pid"
wait "$all_pid"
rc=$?
[ $(($(date +%s) - started)) -le 5 ] || fail "SIGTERM: pelkaro-all took more than 5 s to stop"
[ "$rc" -eq 3 ] || fail "SIGTERM: exit $rc, expected 3"
for pid in $(cat "$STUB_OUT/pids"); do
  kill -0 "$pid" 2>/dev/null && { fail "SIGTERM: run $pid still going"; kill "$pid"; }
done
expect_text "SIGTERM: report" $'line 1: killed by SIGTERM: hang\nline 2: killed by SIGTERM: hang\nline 3: exit 3: hang\n! pelkaro-all: stopped by SIGTERM: not run.\nline 4: exit 3: hang\n! pelkaro-all: stopped by SIGTERM: not run.' "$work/hang.err"

# A ^C on the terminal: SIGINT to the whole process group. The runs ignore
# it, as the runs of a script do; pelkaro-all stops them with SIGTERM. (Its
# own SIGINT set back to the default first: a command that a script starts
# with & begins with SIGINT ignored, and then it stays ignored.)
fresh_stub_out
(cd "$work/cwd" && PELKARO=$stub exec python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setpgid(0, 0)
os.execv(sys.argv[1], sys.argv[1:])' "$all" -j 2 "$work/hang.list" </dev/null >"$work/hang.out" 2>"$work/hang.err") &
all_pid=$!
for _ in $(seq 100); do
  [ "$(cat "$STUB_OUT/pids" 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.05
done
kill -INT -- "-$all_pid"
wait "$all_pid"
rc=$?
[ "$rc" -eq 3 ] || fail "SIGINT to the group: exit $rc, expected 3"
expect_text "SIGINT to the group: report" $'line 1: killed by SIGTERM: hang\nline 2: killed by SIGTERM: hang\nline 3: exit 3: hang\n! pelkaro-all: stopped by SIGINT: not run.\nline 4: exit 3: hang\n! pelkaro-all: stopped by SIGINT: not run.' "$work/hang.err"

# --- The night's table, -report FILE and --metrics FILE, from the report
# lines of the stand-in: figures in full, a phase that did not run, a
# conference named twice (the later line's figures are its metrics), names
# that the text format must escape, and lines that left no report (a failed
# run, a killed run, a line not split, a report that is no JSON).
# check_metrics FILE EXPECTED START END: the text format's rules, then the
# samples against the expected ones: a line each, the family, its
# conference as a JSON string (or - for none) and the value ("time": between
# START and END; "any": whatever it is).
check_metrics() {
  python3 - "$@" <<'PY'
import json, math, re, sys
path, start, end = sys.argv[1], float(sys.argv[3]), float(sys.argv[4])
expected = {}
for line in open(sys.argv[2], encoding="utf-8").read().splitlines():
    name, conference, value = line.split("\t")
    labels = () if conference == "-" else (("conference", json.loads(conference)),)
    expected[(name, labels)] = value if value in ("time", "any") else float(value)
text = open(path, encoding="utf-8").read()
problems = []
if not text.endswith("\n"):
    problems.append("the file does not end with a line end")
name_re = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
label_re = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"')
helps, types, finished, samples = {}, {}, set(), {}
current = None
for number, line in enumerate(text.split("\n")[:-1], 1):
    where = "line %d: %r" % (number, line)
    if line == "":
        continue
    if line.startswith("#"):
        parts = line.split(" ", 3)
        if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
            name = parts[2]
            if not name_re.fullmatch(name):
                problems.append(where + ": bad metric name")
            table = helps if parts[1] == "HELP" else types
            if name in table:
                problems.append(where + ": a second " + parts[1])
            if any(k[0] == name for k in samples):
                problems.append(where + ": " + parts[1] + " after a sample of " + name)
            if parts[1] == "TYPE" and (len(parts) < 4 or parts[3] not in
                    ("counter", "gauge", "histogram", "summary", "untyped")):
                problems.append(where + ": bad type")
            table[name] = parts[3] if len(parts) > 3 else ""
            if current is not None and current != name:
                finished.add(current)
            current = name
        continue
    m = re.fullmatch(r"([^{ ]+)(\{(.*)\})? (\S+)( -?[0-9]+)?", line)
    if not m:
        problems.append(where + ": not a sample")
        continue
    name, labels, value = m.group(1), m.group(3), m.group(4)
    if not name_re.fullmatch(name):
        problems.append(where + ": bad metric name")
    if name not in types:
        problems.append(where + ": a sample before its TYPE line")
    if name in finished:
        problems.append(where + ": the family's lines are not together")
    if current is not None and current != name:
        finished.add(current)
    current = name
    pairs = []
    if labels is not None:
        rest = labels
        while rest:
            lm = label_re.match(rest)
            if not lm:
                problems.append(where + ": bad labels")
                break
            if lm.group(1).startswith("__"):
                problems.append(where + ": a reserved label name")
            value_text = re.sub(r"\\(.)", lambda e: "\n" if e.group(1) == "n" else e.group(1), lm.group(2))
            pairs.append((lm.group(1), value_text))
            rest = rest[lm.end():]
            if rest.startswith(","):
                rest = rest[1:]
            elif rest:
                problems.append(where + ": bad labels")
                break
    if len(set(k for k, _ in pairs)) != len(pairs):
        problems.append(where + ": a label given twice")
    try:
        number_value = float(value)
        if value.lower() in ("inf", "infinity") or (math.isnan(number_value) and value != "NaN"):
            raise ValueError
    except ValueError:
        problems.append(where + ": the value is no float")
        continue
    key = (name, tuple(sorted(pairs)))
    if key in samples:
        problems.append(where + ": the same series twice")
    samples[key] = number_value
for name in types:
    if name not in helps:
        problems.append(name + ": no HELP line")
for key, want in expected.items():
    got = samples.get(key)
    if got is None:
        problems.append("no sample %r" % (key,))
    elif want == "any":
        pass
    elif want == "time":
        if not start <= got <= end:
            problems.append("%r is %s, not between %s and %s" % (key, got, start, end))
    elif abs(got - want) > 1e-9:
        problems.append("%r is %s, expected %s" % (key, got, want))
extra = sorted(set(samples) - set(expected))
if extra:
    problems.append("samples not expected: %r" % extra)
for p in problems:
    print("metrics: " + p)
sys.exit(1 if problems else 0)
PY
}

fresh_stub_out
tennis='{"format":1,"files":{"messages":"/srv/bbs/TENNISM.DEF","users":"/srv/bbs/TENNISU.DEF"},"seconds":0.25,"messages":{"before":300,"after":200,"archive":{"path":"/srv/bbs/TENNISM.ARC","messages":100,"bytes":12345}},"users":{"before":60,"after":55},"exit_code":0}'
odd='{"format":1,"files":{"messages":"/srv/a \"q\" \\ caf\u00e9\nx/M.DEF","users":null},"seconds":1.5,"messages":{"before":10,"after":10,"archive":null},"users":null,"exit_code":0}'
users_only='{"format":1,"files":{"messages":null,"users":"/srv/go/GOU.DEF"},"seconds":0.125,"messages":null,"users":{"before":7,"after":5},"exit_code":1}'
tennis_again='{"format":1,"files":{"messages":"/srv/bbs/TENNISM.DEF","users":"/srv/bbs/TENNISU.DEF"},"seconds":0.5,"messages":{"before":200,"after":199,"archive":{"path":"/srv/bbs/TENNISM.ARC","messages":1,"bytes":99}},"users":{"before":55,"after":55},"exit_code":0}'
{
  echo "# the board"
  echo "report 0 '$tennis'"
  echo "report 0 '$odd'"
  echo "exit 3 '! Error opening /srv/chess/CHESSU.DEF: No such file or directory.'"
  echo "report 1 '$users_only'"
  echo
  echo "signal KILL"
  echo "report 0 \"unclosed"
  echo "report 0 'not json'"
  echo "report 0 '$tennis_again'"
} >"$work/night.list"
: >"$work/night.report"
echo '{"an earlier line":true}' >"$work/night.report"
mkdir "$work/prom"
before=$(date +%s.%N)
run_all night "$work/night.list" -v -j 3 -report "$work/night.report" --metrics "$work/prom/pelkaro.prom"
after=$(date +%s.%N)
[ "$rc" -eq 3 ] || fail "the night: exit $rc, expected 3"
row() { printf '%5s %4s %8s %11s %10s %12s %11s %13s  %s\n' "$@"; }
# The rows of runs without a report of their own show their time as
# pelkaro-all took it; those columns are masked in both.
mask() { awk '{ if ($3 != "0.250" && $3 != "1.500" && $3 != "0.125" && $3 != "0.500") $0 = substr($0, 1, 11) "########" substr($0, 20); print }'; }
{
  row line exit seconds 'msgs before' 'msgs after' 'users before' 'users after' 'archive bytes' 'message file'
  row 2 0 0.250 300 200 60 55 12345 /srv/bbs/TENNISM.DEF
  row 3 0 1.500 10 10 - - 0 '/srv/a "q" \ café?x/M.DEF'
  row 4 3 x - - - - - -
  row 5 1 0.125 - - 7 5 - -
  row 7 3 x - - - - - -
  row 8 2 x - - - - - -
  row 9 0 x - - - - - -
  row 10 0 0.500 200 199 55 55 99 /srv/bbs/TENNISM.DEF
} | mask >"$work/night.expected"
mask <"$work/night.out" | sed '$d' >"$work/night.got"
diff -u "$work/night.expected" "$work/night.got" >&2 || fail "the night's table (- expected, + got)"
# The totals: the worst code, the sums of what is known, the count of runs.
totals=$(tail -n 1 "$work/night.out")
[ "$(echo "$totals" | awk '{ print $1, $2, $4, $5, $6, $7, $8 }')" = "total 3 510 409 122 115 12444" ] ||
  fail "the night's totals: $totals"
echo "$totals" | grep -q '  8 runs, 4 failed, [0-9.]* s in all$' || fail "the night's totals: $totals"
awk -v t="$(echo "$totals" | awk '{ print $3 }')" 'BEGIN { exit !(t >= 2.375) }' ||
  fail "the night's total seconds $(echo "$totals" | awk '{ print $3 }') are less than the reported ones"
expect_text "the night's report" "$(printf '%s\n' \
  'line 4: exit 3: exit 3 '"'"'! Error opening /srv/chess/CHESSU.DEF: No such file or directory.'"'" \
  '! Error opening /srv/chess/CHESSU.DEF: No such file or directory.' \
  "line 5: exit 1: report 1 '$users_only'" \
  'line 7: killed by SIGKILL: signal KILL' \
  'line 8: exit 2: report 0 "unclosed' \
  '! pelkaro-all: a " quote is not closed: not run.')" "$work/night.err"
# -report FILE: the line that was there, then every line that a run
# reported, each whole and once.
sort "$work/night.report" >"$work/night.report.sorted"
printf '%s\n' '{"an earlier line":true}' "$tennis" "$odd" "$users_only" 'not json' "$tennis_again" |
  sort >"$work/night.report.expected"
diff -u "$work/night.report.expected" "$work/night.report.sorted" >&2 || fail "-report FILE (- expected, + got)"
[ "$(head -n 1 "$work/night.report")" = '{"an earlier line":true}' ] || fail "-report FILE was not appended to"
# --metrics FILE: the format's rules, every figure, nothing left beside it.
T='"/srv/bbs/TENNISM.DEF"' O='"/srv/a \"q\" \\ caf\u00e9\nx/M.DEF"' G='"/srv/go/GOU.DEF"'
{
  for c in "$T 200 199 55 55 99 0 0.5" "$O 10 10 - - 0 0 1.5" "$G - - 7 5 - 1 0.125" \
           '"line 4" - - - - - 3 any' '"line 7" - - - - - 3 any' '"line 8" - - - - - 2 any' \
           '"line 9" - - - - - 0 any'; do
    read -r -a v <<<"${c##*\" }"
    name=${c%\" *}\"
    i=0
    for family in messages_before messages_after users_before users_after archive_bytes exit_code \
                  run_seconds; do
      [ "${v[i]}" = - ] || printf 'pelkaro_%s\t%s\t%s\n' "$family" "$name" "${v[i]}"
      i=$((i + 1))
    done
    printf 'pelkaro_last_run_timestamp_seconds\t%s\ttime\n' "$name"
  done
  printf 'pelkaro_all_exit_code\t-\t3\npelkaro_all_last_run_timestamp_seconds\t-\ttime\n'
} >"$work/metrics.expected"
check_metrics "$work/prom/pelkaro.prom" "$work/metrics.expected" "$before" "$after" >"$work/metrics.check" ||
  fail "$(cat "$work/metrics.check")"
# The seconds of lines without a report of their own are pelkaro-all's.
for c in 'line 4' 'line 7' 'line 8' 'line 9'; do
  grep -qE "^pelkaro_run_seconds\{conference=\"$c\"\} [0-9]+\.[0-9]{3}\$" "$work/prom/pelkaro.prom" ||
    fail "metrics: no run time for $c"
done
[ "$(ls -A "$work/prom")" = pelkaro.prom ] || fail "--metrics left files beside it: $(ls -A "$work/prom")"
[ "$(stat -c %a "$work/prom/pelkaro.prom")" = "$(printf '%o' $((0666 & ~$(umask))))" ] ||
  fail "the metrics file has the mode $(stat -c %a "$work/prom/pelkaro.prom")"
# A second night replaces the file as a whole (a new inode, renamed over).
inode=$(stat -c %i "$work/prom/pelkaro.prom")
printf "report 0 '%s'\n" "$odd" >"$work/night2.list"
run_all night2 "$work/night2.list" --metrics "$work/prom/pelkaro.prom"
[ "$rc" -eq 0 ] || fail "the second night: exit $rc"
[ "$(stat -c %i "$work/prom/pelkaro.prom")" != "$inode" ] || fail "the metrics file was written in place"
grep -q 'conference="/srv/bbs/TENNISM.DEF"' "$work/prom/pelkaro.prom" &&
  fail "the second night's metrics still hold the first night's conferences"
[ -s "$work/night2.out" ] && fail "off a terminal and without -v a table was shown: $(cat "$work/night2.out")"
# On a terminal the table is shown without -v.
if python3 -c 'import pty' 2>/dev/null; then
  (cd "$work/cwd" && PELKARO=$stub python3 -c 'import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))' \
    "$all" "$work/night2.list" </dev/null >"$work/tty.out" 2>&1)
  grep -q 'msgs before' "$work/tty.out" || fail "on a terminal no table was shown: $(cat "$work/tty.out")"
fi
# -n writes no metrics: a dashboard must not take a dry night for a real one.
rm "$work/prom/pelkaro.prom"
run_all night-n "$work/night2.list" -n --metrics "$work/prom/pelkaro.prom"
[ -e "$work/prom/pelkaro.prom" ] && fail "-n wrote the metrics file"
# A report or metrics file that cannot be had: refused before any run.
for c in "-report $work/a-directory" "--metrics $work/no-such-folder/x.prom"; do
  read -r -a args <<<"$c"
  fresh_stub_out
  run_all refused "$work/one.list" "${args[@]}"
  [ "$rc" -eq 2 ] || fail "$c: exit $rc, expected 2"
  grep -q "^pelkaro-all: cannot .*${args[1]}" "$work/refused.err" || fail "$c: $(cat "$work/refused.err")"
  [ -e "$STUB_OUT/ran" ] && fail "$c: a run was started"
done

# --- 50 real conferences at once, against the same lines one after another
# on copies. The line of conference 13 (line 16 of the list) names a users
# file that is missing; conference 7 has a second line; the lines of one
# option mix share a -w directory; all share one log.
pristine=$work/pristine
mkdir "$pristine" "$pristine/wdir"
day_before=$(date +%F)
for k in $(seq -w 1 50); do
  mkdir "$pristine/c$k"
  "$make_conference" "$pristine/c$k" --seed "$k" --messages 300 --users 60 --slots 100 >/dev/null ||
    { fail "make_conference failed"; exit 1; }
done
mixes=(
  "-q -m cK/tennism.def -km 60 -mm 200 -r -s -u cK/tennisu.def -ku 90 -l shared.log"
  "-q -m cK/tennism.def -mm 100 -pip -s -l shared.log"
  "-q -m cK/tennism.def -km 30 -u cK/tennisu.def -ku 60 -xu 10 -w wdir -l shared.log"
  "-q -m cK/TENNISM.DEF -km 45 -r -u cK/TennisU.def -ku 120 -w cK -l shared.log"
)
lines=()
for k in $(seq -w 1 50); do
  line=${mixes[$((10#$k % 4))]//cK/c$k}
  if [ "$k" = 13 ]; then
    line=${mixes[0]//cK/c13}
    line=${line//tennisu.def/missing.def}
  fi
  lines+=("$line")
done
lines+=("${lines[6]}")
{
  echo "# the conferences of the board, one pelkaro run each"
  for i in "${!lines[@]}"; do
    [ $((i % 10)) -eq 0 ] && echo
    echo "${lines[i]}"
  done
} >"$work/board.list"
cp -a "$pristine" "$work/par"
cp -a "$pristine" "$work/seq"

# One after another, and the report that this makes expected.
: >"$work/expected.err"
number=0
reported=0
while IFS= read -r line; do
  number=$((number + 1))
  case $line in '' | '#'*) continue ;; esac
  read -r -a words <<<"$line"
  (cd "$work/seq" && "$real" "${words[@]}" </dev/null >/dev/null 2>"$work/one.err")
  code=$?
  if [ "$code" -ne 0 ] || [ -s "$work/one.err" ]; then
    echo "line $number: exit $code: $line" >>"$work/expected.err"
    cat "$work/one.err" >>"$work/expected.err"
    reported=$((reported + 1))
  fi
done <"$work/board.list"
[ "$reported" -eq 1 ] && grep -q '^line 16: exit 3: .*missing\.def' "$work/expected.err" ||
  fail "one after another, only line 16 (conference 13) was to fail: $(cat "$work/expected.err")"

(cd "$work/par" && PELKARO=$real "$all" "$work/board.list" </dev/null >"$work/par.out" 2>"$work/par.err")
rc=$?
if [ "$(date +%F)" != "$day_before" ] && [ "$failures" -eq 0 ]; then
  echo "the day changed during the runs; the ages and archive names differ: run again" >&2
  exit 77
fi
[ "$rc" -eq 3 ] || fail "50 conferences: exit $rc, expected 3"
expect_text "50 conferences: report" "$(cat "$work/expected.err")" "$work/par.err"
[ "$(grep -c 'Host edition' "$work/par.out")" -eq 51 ] || fail "50 conferences: not 51 runs' output"
for k in $(seq -w 1 50); do
  diff -r "$work/seq/c$k" "$work/par/c$k" >"$work/diff.txt" ||
    fail "conference $k differs from the run one after another: $(head -n 5 "$work/diff.txt")"
  if [ "$k" != 13 ]; then
    cmp -s "$pristine/c$k/TENNISM.DEF" "$work/par/c$k/TENNISM.DEF" &&
      fail "conference $k: message file not rewritten"
  fi
done
cmp -s "$pristine/c13/TENNISM.DEF" "$work/par/c13/TENNISM.DEF" ||
  fail "conference 13: message file changed although its user pass failed"
[ -z "$(ls -A "$work/par/wdir")" ] || fail "files left in the shared -w directory: $(ls -A "$work/par/wdir")"

# The shared log: every run's lines stay together, from Begin to done.
tr -d '\r' <"$work/par/shared.log" | awk '
  / Begin PELKARO / { if (open) bad = 1; open = 1; runs++ }
  / PELKARO v2\.01 done in / { if (!open) bad = 1; open = 0 }
  END { if (open) bad = 1; print runs, (bad ? "interleaved" : "whole") }' >"$work/log.check"
[ "$(cat "$work/log.check")" = "51 whole" ] || fail "shared log: $(cat "$work/log.check"), expected 51 whole runs"

# --- Shell code in a line is never run: each of these lines would create a
# file if a shell read it. The words reach the program as they are, and it
# refuses the first that is no option by name, running nothing of that line.
mkdir "$work/meta"
"$make_conference" "$work/meta" --seed 3 --messages 300 --users 60 --slots 100 >/dev/null
cp "$work/meta/TENNISM.DEF" "$work/meta.orig"
mkdir "$work/go club"
"$make_conference" "$work/go club" --seed 4 --messages 300 >/dev/null
cp "$work/go club/TENNISM.DEF" "$work/go.orig"
m=$work/meta/tennism.def
p=$work/pwned
cat >"$work/meta.list" <<EOF
-q -m $m -km 60 ; touch $p.1
-q -m $m \$(touch $p.2) -km 60
-q -m $m \`touch $p.3\` -km 60
-q -m $m -km 60 | touch $p.4
-q -m $m -km 60 && touch $p.5
-q -m $m -km 60 > $p.6
-q -m $m -km 60 & touch $p.7
-q -m "$m" "\$(touch $p.8)" -km 60
-q -m $m -km 60 \$(touch\${IFS}$p.9)
-q -m '$work/go club/tennism.def' -km 60
EOF
(cd "$work/cwd" && PELKARO=$real "$all" "$work/meta.list" </dev/null >/dev/null 2>"$work/meta.err")
rc=$?
[ "$rc" -eq 2 ] || fail "shell characters: exit $rc, $(head -n 5 "$work/meta.err")"
for f in "$p".*; do
  [ -e "$f" ] && fail "shell code was run: $f exists"
done
cmp -s "$work/meta.orig" "$work/meta/TENNISM.DEF" || fail "shell characters: a refused line purged the conference"
cmp -s "$work/go.orig" "$work/go club/TENNISM.DEF" && fail "a quoted name with a blank: the conference was not purged"
for refused in ';' '$(touch' '`touch' '|' '&&' '>' '&' "\$(touch $p.8)" "\$(touch\${IFS}$p.9)"; do
  grep -qxF "! $refused is no option: nothing done (pelkaro -h lists the options)." "$work/meta.err" ||
    fail "shell characters: the program did not get the word $refused"
done

# --- -n: every line a dry run of the real program; nothing is written, and
# the output and the report keep the order of the list although the lines
# end in another order.
mkdir "$work/dry"
for k in 1 2 3; do
  mkdir "$work/dry/d$k"
  "$make_conference" "$work/dry/d$k" --seed "$k" --messages $((900 - 300 * k)) --users 40 --slots 64 >/dev/null
done
cp -a "$work/dry" "$work/dry.orig"
{
  echo "-m d1/tennism.def -km 60 -r -u d1/tennisu.def -ku 90 -l dry.log"
  echo "-m d2/tennism.def -km 60 -s -u d2/missing.def -ku 90"
  echo "-m d3/tennism.def -mm 20"
} >"$work/dry.list"
(cd "$work/dry" && PELKARO=$real "$all" -n -j 3 "$work/dry.list" </dev/null >"$work/dry.out" 2>"$work/dry.err")
rc=$?
[ "$rc" -eq 3 ] || fail "-n: exit $rc, expected 3 (the users file of line 2 is missing)"
diff -r "$work/dry.orig" "$work/dry" >"$work/dry.diff" || fail "-n wrote: $(head -n 5 "$work/dry.diff")"
[ "$(grep -o 'Processing D[123]/TENNISM.DEF' "$work/dry.out" | tr '\n' ' ')" = \
  "Processing D1/TENNISM.DEF Processing D2/TENNISM.DEF Processing D3/TENNISM.DEF " ] ||
  fail "-n: the runs' output is not in list order: $(grep -o 'Processing D[123]/TENNISM.DEF' "$work/dry.out" | tr '\n' ' ')"
[ "$(grep -c '^Dry run: nothing was written' "$work/dry.out")" -eq 3 ] || fail "-n: not three dry runs"
grep -q '^line 2: exit 3: -m d2/tennism.def' "$work/dry.err" || fail "-n: report: $(cat "$work/dry.err")"

# --- The night's table and metrics of real runs, against what each run
# says on its console: messages found and left, users before and after,
# the archive's size, exit code 0. Needs a program that knows -report.
"$real" -report "$work/probe.jsonl" -m "$work/no-such.def" </dev/null >/dev/null 2>"$work/probe.err"
if grep -q -- '-report is no option' "$work/probe.err"; then
  echo "pelkaro-all test: the table and metrics of real runs skipped: $real does not know -report"
else
  mkdir "$work/real"
  for k in 1 2 3; do
    mkdir "$work/real/r$k"
    "$make_conference" "$work/real/r$k" --seed $((40 + k)) --messages $((200 * k)) --users 50 --slots 80 >/dev/null
    echo "-m r$k/tennism.def -km 60 -mm 100 -r -s -u r$k/tennisu.def -ku 90"
  done >"$work/real.list"
  before=$(date +%s.%N)
  (cd "$work/real" && PELKARO=$real "$all" -v -j 3 --metrics "$work/real.prom" "$work/real.list" \
    </dev/null >"$work/real.out" 2>"$work/real.err")
  rc=$?
  after=$(date +%s.%N)
  [ "$rc" -eq 0 ] || fail "real runs with -v: exit $rc: $(cat "$work/real.err")"
  : >"$work/real.expected"
  : >"$work/real.rows"
  for k in 1 2 3; do
    # The k-th run's console: "Found N active msgs.", "Msgs: D deleted, A
    # active.", "Usrs: D deleted, A active".
    found=$(grep -o 'Found [0-9]* active' "$work/real.out" | sed -n "${k}p" | tr -dc 0-9)
    left=$(grep -o 'Msgs: [0-9]* deleted, [0-9]* active' "$work/real.out" | sed -n "${k}p" |
      awk '{ print $4 + 0 }')
    users=$(grep -o 'Usrs: [0-9]* deleted, [0-9]* active' "$work/real.out" | sed -n "${k}p" |
      awk '{ print $2 + $4, $4 + 0 }')
    archive=$(ls "$work/real/r$k" | grep -vE '^TENNIS[MU]\.DEF$')
    bytes=$(stat -c %s "$work/real/r$k/$archive")
    file=$work/real/r$k/TENNISM.DEF
    echo "$((k)) 0 $((10#$found)) $left $users $bytes $file" >>"$work/real.rows"
    name=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$file")
    read -r users_before users_after <<<"$users"
    printf 'pelkaro_%s\t%s\t%s\n' messages_before "$name" $((10#$found)) messages_after "$name" "$left" \
      users_before "$name" "$users_before" users_after "$name" "$users_after" \
      archive_bytes "$name" "$bytes" exit_code "$name" 0 run_seconds "$name" any \
      last_run_timestamp_seconds "$name" time >>"$work/real.expected"
  done
  printf 'pelkaro_all_exit_code\t-\t0\npelkaro_all_last_run_timestamp_seconds\t-\ttime\n' >>"$work/real.expected"
  # The table: its rows without the seconds, and its totals.
  sed -n '/^ line exit/,$p' "$work/real.out" | sed '1d;$d' | awk '{ $3 = ""; print }' |
    tr -s ' ' | sed 's/^ //' >"$work/real.table"
  awk '{ print $1, $2, $3, $4, $5, $6, $7, $8 }' "$work/real.rows" >"$work/real.table.expected"
  diff -u "$work/real.table.expected" "$work/real.table" >&2 || fail "the table of real runs (- expected, + got)"
  check_metrics "$work/real.prom" "$work/real.expected" "$before" "$after" >"$work/real.check" ||
    fail "metrics of real runs: $(cat "$work/real.check")"
fi

[ -z "$(ls -A "$work/tmp")" ] || fail "pelkaro-all left files in TMPDIR: $(ls -A "$work/tmp")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "pelkaro-all test passed"
