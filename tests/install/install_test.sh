#!/usr/bin/env bash
# The installed program: installs this build below a temporary DESTDIR with
# make install (stripped), runs the installed pelkaro and pelkaro-all on a
# generated conference, runs every cron line of the README and the manual
# pages as cron would, renders both manual pages without warnings, checks
# that the manual page and the README describe exactly the option words and
# exit codes that the program's source knows, and that make uninstall
# removes every file that make install put there.
#
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR MAKE_CONFERENCE
set -uo pipefail

cmake=$1 build=$2 src=$3 make_conference=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
day_before=$(date +%F)
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- Install with the Makefile's own rule (the build is there already). A
# prefix that does not exist outside DESTDIR shows that both PREFIX and
# DESTDIR are honoured. The list of installed files goes to a file of this
# test, so that a sysop's own make install keeps its list.
prefix=/pelkaro-install-test-$$
dest=$work/root
make_install() {  # target
  env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -s -C "$src" "$1" BUILD="$build" DESTDIR="$dest" \
    PREFIX="$prefix" INSTALLED="$work/installed.txt" >"$work/$1.out" 2>&1
}
if ! make_install install-files; then
  cat "$work/install-files.out" >&2
  fail "make install failed"
  exit 1
fi
bin=$dest$prefix/bin/pelkaro
man=$dest$prefix/share/man/man1/pelkaro.1
all=$dest$prefix/bin/pelkaro-all
all_man=$dest$prefix/share/man/man1/pelkaro-all.1
[ -x "$bin" ] || fail "no executable $bin"
[ -f "$man" ] || fail "no manual page $man"
[ -x "$all" ] || fail "no executable $all"
[ -f "$all_man" ] || fail "no manual page $all_man"
[ -e "$prefix" ] && fail "installed outside DESTDIR: $prefix exists"
[ "$failures" -eq 0 ] || exit 1
# Stripped: no symbol table, no debug information, no compilers' notes.
if command -v readelf >/dev/null; then
  readelf -SW "$bin" >"$work/sections.txt"
  unneeded=$(grep -oE ' \.(symtab|debug_[a-z_]+|comment) ' "$work/sections.txt" | tr -d ' ' | sort -u | tr '\n' ' ')
  [ -z "$unneeded" ] || fail "make install installed a program with the sections $unneeded"
fi
echo "installed program: $(stat -c %s "$bin") bytes"

# --- The installed program on a generated conference.
conf=$work/conf
mkdir "$conf"
"$make_conference" "$conf" --seed 11 --messages 300 --users 40 --slots 64 >/dev/null ||
  { fail "make_conference failed"; exit 1; }
size_before=$(stat -c %s "$conf/TENNISM.DEF")

# Lower-case names as a sysop types them; the files are found in upper case.
(cd "$conf" && "$bin" -q -l pelkaro.log -m tennism.def -km 60 -mm 100 -r -s \
  -u tennisu.def -ku 90 -xu 10 </dev/null >console.txt 2>&1)
rc=$?
[ "$rc" -eq 0 ] || { cat "$conf/console.txt" >&2; fail "purge run ended with exit code $rc"; }

log=$conf/pelkaro.log
[ -f "$log" ] || { fail "no log written"; exit 1; }
grep -qv $'\r$' "$log" && fail "log has a line without CR LF"
tr -d '\r' <"$log" >"$work/log.txt"
stamp='[0-3][0-9] [A-Z][a-z][a-z] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] PKRO'
expect_line() {  # pattern, what it is
  grep -qE "^$1\$" "$work/log.txt" || fail "log lacks $2 (pattern: $1)"
}
head -n 1 "$work/log.txt" | grep -qE "^\+ $stamp Begin PELKARO v2\.01\$" ||
  fail "log does not begin with the Begin line"
expect_line ": $stamp Processing TENNISM\.DEF\." "the message phase"
expect_line ": $stamp Processing TENNISU\.DEF\." "the user pass"
expect_line "  $stamp Usrs: [0-9]{5} deleted, [0-9]{5} active \([0-9]{4} exempt, [0-9]{4} locked\)\." \
  "the user summary"
tail -n 2 "$work/log.txt" | head -n 1 | grep -qE "^\+ $stamp PELKARO v2\.01 done in [0-9]+ sec\.\$" ||
  fail "log does not end with the done line"
[ -z "$(tail -n 1 "$work/log.txt")" ] || fail "no empty line after the done line"

# The counts must add up: what the scan found is what was deleted plus what stayed.
found=$(sed -nE "s/^  $stamp Found ([0-9]{5}) active msgs\.\$/\1/p" "$work/log.txt")
summary=$(sed -nE "s/^  $stamp Msgs: ([0-9]{5}) deleted, ([0-9]{5}) active\.\$/\1 \2/p" "$work/log.txt")
if [ -z "$found" ] || [ -z "$summary" ]; then
  fail "log lacks the message counts"
else
  read -r deleted active <<<"$summary"
  [ $((10#$deleted + 10#$active)) -eq $((10#$found)) ] ||
    fail "deleted $deleted + active $active is not the $found found"
  [ $((10#$active)) -le 100 ] || fail "$active messages left, -mm 100 allows 100"
  [ $((10#$deleted)) -gt 0 ] || fail "nothing deleted from a conference with old messages"
fi
[ "$(stat -c %s "$conf/TENNISM.DEF")" -lt "$size_before" ] || fail "message file not compacted"

archives=("$conf"/TENNISM.[0-9][0-9][0-9])
if [ ${#archives[@]} -ne 1 ] || [ ! -f "${archives[0]}" ]; then
  fail "expected one archive TENNISM.NNN, found: ${archives[*]}"
else
  head -c 60 "${archives[0]}" | grep -q '^PELKARO v2.01 Message archive for TENNIS conference, ' ||
    fail "archive does not begin with its title"
fi
leftovers=$(find "$conf" -name '*.$$?')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

# The rewritten file reads back whole: a second run finds the same messages
# and has nothing to do.
(cd "$conf" && "$bin" -m TENNISM.DEF -mm 100 -l again.log </dev/null >/dev/null 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "second run ended with exit code $rc"
tr -d '\r' <"$conf/again.log" | grep -qE "^  $stamp Msgs: 00000 deleted, ${active:-x} active\.\$" ||
  fail "second run does not find the $active messages the first one left"

# The version line, and the help asked for by name, which names every option.
[ "$("$bin" --version </dev/null 2>/dev/null | head -n 1)" = "PELKARO v2.01" ] ||
  fail "--version does not begin with the version line"
"$bin" --help </dev/null >"$work/help.txt" 2>&1 || fail "--help ended with exit code $?"
for word in -w -l -m -km -mm -r -pip -s -u -ku -xu -q -fix -n -check; do
  grep -qiE -- "(^|[ ,])$word( |,|$)" "$work/help.txt" || fail "--help does not name $word"
done

# Without arguments: the usage screen, the end of input taken as the key, exit 0.
"$bin" </dev/null >"$work/usage.txt" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "usage screen ended with exit code $rc"
grep -q '^Usage: PELKARO \[options\]$' "$work/usage.txt" || fail "no usage screen"
grep -q 'Some Examples:' "$work/usage.txt" || fail "no examples after the usage screen"

# --- The installed pelkaro-all runs the installed program beside it, also
# when it is called through a symbolic link elsewhere, and with no PELKARO.
mkdir "$work/links"
ln -s "$all" "$work/links/pelkaro-all"
cp "$conf/TENNISM.DEF" "$work/before-all.def"
echo "-q -m $conf/tennism.def -mm 20" >"$work/conferences.list"
(unset PELKARO; "$work/links/pelkaro-all" "$work/conferences.list" </dev/null >"$work/all.out" 2>"$work/all.err")
rc=$?
[ "$rc" -eq 0 ] || { cat "$work/all.err" >&2; fail "installed pelkaro-all ended with exit code $rc"; }
[ -s "$work/all.err" ] && fail "installed pelkaro-all reported: $(cat "$work/all.err")"
cmp -s "$work/before-all.def" "$conf/TENNISM.DEF" && fail "installed pelkaro-all did not purge the conference"
grep -q 'Msgs: [0-9]* deleted, 00020 active' "$work/all.out" ||
  fail "installed pelkaro-all does not show the run's output"

# --- The manual pages render without a single warning.
if ! command -v groff >/dev/null; then
  fail "groff is missing (Debian: apt-get install groff-base)"
else
  for page in "$man" "$all_man"; do
    groff -man -ww -Tutf8 "$page" >"$work/man.txt" 2>"$work/groff.err"
    rc=$?
    [ "$rc" -eq 0 ] || fail "groff ended with exit code $rc on $page"
    [ -s "$work/groff.err" ] && { cat "$work/groff.err" >&2; fail "groff warnings on $page"; }
    [ -s "$work/man.txt" ] || fail "$page renders empty"
  done
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES NOTES "SEE ALSO"; do
  grep -qx "\.SH $section" "$man" || fail "manual page lacks the section $section"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES NOTES "SEE ALSO"; do
  grep -qx "\.SH $section" "$all_man" || fail "pelkaro-all's manual page lacks the section $section"
done
grep -q 'pelkaro\\-all' "$man" || fail "pelkaro's manual page does not mention pelkaro-all"

# --- The cron lines of the README and the manual pages, taken from the
# documents so that they cannot drift: each must be one crontab line that
# calls the package's programs in /usr/bin, and must work as cron runs it
# (/bin/sh -c, a bare environment, the home directory as the working
# directory) with the staged install in place of /usr/bin and a generated
# board in place of /srv/bbs, /var/log and /etc/bbs. Cron mails whatever a
# line prints, so a line that went well must print nothing.
field='[0-9*][0-9*,/-]*'
schedule="$field $field $field $field $field "
# The cron lines of a README: indented code lines that begin with a schedule.
readme_cron() { sed -nE "s/^    ($schedule.*)\$/\\1/p" "$1"; }
# The lines of the example blocks of a manual page, roff escapes undone;
# a cron line that goes on in the next line of its block is marked.
man_examples() {
  awk '/^\.(EX|nf)/ { ex = 1; next } /^\.(EE|fi)/ { ex = 0; print "<end>"; next } ex' "$1" |
    sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\(ga/`/g' -e 's/\\&//g' \
        -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g'
}
man_cron() {
  man_examples "$1" | awk -v s="^$schedule" '
    prev != "" { if ($0 != "<end>" && $0 !~ s) print prev " <goes on in the next line>"; else print prev; prev = "" }
    $0 ~ s { prev = $0 }'
}
: >"$work/cron.lines"
for doc in "$src/README.md" "$src/doc/pelkaro.1" "$src/doc/pelkaro-all.1"; do
  case $doc in *.md) readme_cron "$doc" >"$work/cron.one" ;; *) man_cron "$doc" >"$work/cron.one" ;; esac
  [ -s "$work/cron.one" ] || fail "${doc#$src/} shows no cron line"
  sed "s|^|${doc#$src/}	|" "$work/cron.one" >>"$work/cron.lines"
done
# The list that the README's pelkaro-all line reads: its code block after
# the line "# /etc/bbs/pelkaro.list".
sed -n '/^    # \/etc\/bbs\/pelkaro.list$/,/^$/p' "$src/README.md" | sed -e 's/^    //' -e '/^$/d' >"$work/list.txt"
[ "$(grep -vc '^#' "$work/list.txt")" -ge 2 ] || fail "README shows no conference list for pelkaro-all"

board=$work/board
staged=$dest$prefix/bin
mkdir -p "$work/stubs"
cat >"$work/stubs/mail" <<'STUB'
#!/bin/sh
cat >>"$HOME/mailed"
STUB
chmod +x "$work/stubs/mail"
# A fresh board: tennis (message and users file), chess and, in a folder
# with a blank in its name, go; with --damage for the tennis conference, a
# board whose health check finds problems.
fresh_board() {
  rm -rf "$board"
  mkdir -p "$board/srv/bbs/go club" "$board/var/log" "$board/etc/bbs"
  "$make_conference" "$board/srv/bbs" --seed 21 --messages 400 --users 60 --slots 100 "$@" >/dev/null &&
    "$make_conference" "$board/srv/bbs" --name chess --seed 22 --messages 700 >/dev/null &&
    "$make_conference" "$board/srv/bbs/go club" --name go --seed 23 --messages 300 >/dev/null ||
    fail "make_conference failed for the cron board"
  sed -e "s|/srv/bbs/|$board/srv/bbs/|g" -e "s|/var/log/|$board/var/log/|g" "$work/list.txt" \
    >"$board/etc/bbs/pelkaro.list"
  cp -a "$board/srv" "$work/srv.before"
}
# cron_run LINE: the command of a crontab line through /bin/sh -c as cron
# runs it; leaves $rc and what it printed in $work/cron.out.
cron_run() {
  local command
  command=$(printf '%s\n' "$1" | sed -E "s/^$schedule//" |
    sed -e "s|/usr/bin/|$staged/|g" -e "s|/srv/bbs/|$board/srv/bbs/|g" \
        -e "s|/var/log/|$board/var/log/|g" -e "s|/etc/bbs/|$board/etc/bbs/|g")
  (cd "$board" && env -i HOME="$board" LOGNAME=cron SHELL=/bin/sh PATH="$work/stubs:/usr/bin:/bin" \
    /bin/sh -c "$command" </dev/null >"$work/cron.out" 2>&1)
  rc=$?
}
cron_count=0
while IFS='	' read -r doc line; do
  cron_count=$((cron_count + 1))
  what="$doc: cron line \"$line\""
  case $line in *'<goes on in the next line>') fail "$what is split over two lines"; continue ;; esac
  printf '%s\n' "$line" | grep -q '%' && fail "$what holds a %, which cron turns into a line end"
  [ "${#line}" -lt 1000 ] || fail "$what is longer than a crontab line may be"
  others=$(printf '%s\n' "$line" | grep -oE '[^ =($]*/pelkaro(-all)?( |\)|$)' | tr -d ' )' |
    grep -vxE '/usr/bin/pelkaro(-all)?')
  [ -z "$others" ] || fail "$what calls $others, not the package's /usr/bin"
  printf '%s\n' "$line" | grep -qE '/usr/bin/pelkaro' || fail "$what calls no /usr/bin/pelkaro"
  fresh_board
  rm -f "$board/mailed"
  cron_run "$line"
  [ "$rc" -eq 0 ] || fail "$what: exit $rc: $(head -n 3 "$work/cron.out")"
  [ -s "$work/cron.out" ] && fail "$what printed (cron would mail it): $(head -n 3 "$work/cron.out")"
  [ -e "$board/mailed" ] && fail "$what mailed the sysop on a clean board: $(head -n 3 "$board/mailed")"
  if printf '%s\n' "$line" | grep -q -- '-check'; then
    diff -r "$work/srv.before" "$board/srv" >/dev/null || fail "$what: the health check changed a file"
    # On a damaged board the same line mails the problems.
    fresh_board --damage
    cron_run "$line"
    grep -q '^! ' "$board/mailed" 2>/dev/null || fail "$what mailed no problems on a damaged board"
  else
    cmp -s "$work/srv.before/bbs/TENNISM.DEF" "$board/srv/bbs/TENNISM.DEF" &&
      fail "$what did not purge the tennis conference"
  fi
  rm -rf "$work/srv.before"
done <"$work/cron.lines"
[ "$cron_count" -ge 3 ] || fail "only $cron_count cron lines found in the README and the manual pages"

# --- Option words and exit codes, taken from the source so this cannot go stale.
words=$(sed -n '/kWords\[\] *= *{/,/};/p' "$src/src/program/command_line.cpp" |
  grep -o '"-[A-Z]*"' | tr -d '"' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$words" ] || { fail "no option words found in kWords"; exit 1; }
# The words that ask for the usage screen or the version line, from requested().
asks=$(sed -n '/^Request requested(/,/^}/p' "$src/src/program/command_line.cpp" |
  grep -oE 'upper == "[^"]+"' | grep -oE '"[^"]+"' | tr -d '"' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$asks" ] || { fail "no help or version words found in requested()"; exit 1; }
words=$(printf '%s\n%s\n' "$words" "$asks" | sort -u)
codes=$(grep -oE 'constexpr int kExit[A-Za-z]+ = [0-9]+;' "$src/src/base/exit_codes.h" |
  grep -oE '[0-9]+;' | tr -d ';' | sort -u)
[ -n "$codes" ] || { fail "no exit codes found in exit_codes.h"; exit 1; }

# The option words or codes in the tag of every .TP entry in one section of
# the manual page, "\-" as "-" (a tag may name several: "-h, -?, --help").
man_tags() {
  awk -v sec="$1" '
    /^\.SH / { insec = ($0 == ".SH " sec); next }
    insec && tp { $1 = ""; print; tp = 0; next }
    insec && /^\.TP/ { tp = 1 }' "$man" | sed 's/\\-/-/g' |
    grep -oE '(^| |")(-{1,2}[a-z?]+|[0-9]+)' | tr -d ' "' | sort -u
}
# The option words or codes in the first cell of every table row in one
# section of the README, "`-km N`" as "-km", "`-h`, `-?`" as both.
readme_cells() {
  awk -v sec="## $1" '
    /^## / { insec = ($0 == sec); next }
    insec && /^\| *`?(--?[a-z?]+|[0-9]+)[` |]/ { split($0, cell, "|"); print cell[2] }' \
    "$src/README.md" | grep -oE '(^ *|`)(-{1,2}[a-z?]+|[0-9]+)' | tr -d ' `' | sort -u
}
same_set() {  # what, expected, found
  local missing extra
  missing=$(comm -23 <(echo "$2" | sed '/^$/d') <(echo "$3" | sed '/^$/d') | tr '\n' ' ')
  extra=$(comm -13 <(echo "$2" | sed '/^$/d') <(echo "$3" | sed '/^$/d') | tr '\n' ' ')
  [ -z "$missing" ] || fail "$1 lacks: $missing"
  [ -z "$extra" ] || fail "$1 describes what the program does not know: $extra"
}
same_set "manual page OPTIONS" "$words" "$(man_tags OPTIONS)"
same_set "manual page EXIT STATUS" "$codes" "$(man_tags 'EXIT STATUS')"
same_set "README options table" "$words" "$(readme_cells 'A real run')"
same_set "README exit codes table" "$codes" "$(readme_cells 'Exit codes')"

# --- make uninstall removes every file that make install put there, and
# nothing else.
touch "$dest$prefix/bin/not-ours"
if ! make_install uninstall; then
  cat "$work/uninstall.out" >&2
  fail "make uninstall failed"
fi
left=$(find "$dest" -type f ! -name not-ours)
[ -z "$left" ] || fail "make uninstall left: $left"
[ -f "$dest$prefix/bin/not-ours" ] || fail "make uninstall removed a file it had not installed"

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
echo "install test passed: $(echo "$words" | wc -l) option words, $(echo "$codes" | wc -l) exit codes," \
  "$cron_count cron lines"
