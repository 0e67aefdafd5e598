#!/usr/bin/env bash
# The Debian package: builds it from this build with CPack (as make deb does,
# into a folder of its own), checks its files and control data, unpacks it,
# runs the unpacked program on a generated conference and its manual page
# through man, and runs lintian --pedantic on it: no error and no warning
# allowed.
#
# A tool that is missing skips only what needs it: without lintian the
# package is built, unpacked, run and read all the same and only lintian's
# verdict is skipped; without man the manual page is not read through man.
# Each skip is one line on the standard output and in BUILD_DIR/skipped/deb,
# which make test's summary shows, with the package that brings the tool.
# With PELKARO_STRICT=1 a skip is a failure.
#
#   deb_test.sh CPACK BUILD_DIR SOURCE_DIR MAKE_CONFERENCE
set -uo pipefail

cpack=$1 build=$2 src=$3 make_conference=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
day_before=$(date +%F)
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
mkdir -p "$build/skipped"
: >"$build/skipped/deb"
skip() {  # what is skipped, the tool, its package
  local note="deb: $1 skipped, $2 is missing: apt-get install $3"
  echo "$note"
  echo "$note" >>"$build/skipped/deb"
  [ "${PELKARO_STRICT:-0}" != 1 ] || fail "$1 skipped with PELKARO_STRICT=1"
}
have() { command -v "$1" >/dev/null; }

# --- The tools without which no package can be built or read.
missing=()
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev dpkg-parsechangelog:dpkg-dev gzip:gzip \
            readelf:binutils; do
  have "${tool%%:*}" || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  packages=$(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')
  skip "the whole package test" "a tool to build a package" "${packages% }"
  [ "$failures" -eq 0 ] || exit 1
  exit 0
fi

# --- Build the package.
if ! (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
     >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out" >&2
  fail "cpack failed"
  exit 1
fi
debs=("$work"/out/pelkaro_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one pelkaro_*.deb, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}

# --- Control data.
dpkg-deb -I "$deb" >"$work/info.txt" 2>&1 || { cat "$work/info.txt" >&2; fail "dpkg-deb -I failed"; }
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
[ "$(basename "$deb")" = "pelkaro_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "file name $(basename "$deb") is not pelkaro_VERSION_ARCH.deb for version $version"
expect_field() {  # field, expected value
  [ "$(field "$1")" = "$2" ] || fail "control field $1 is \"$(field "$1")\", expected \"$2\""
}
expect_field Package pelkaro
expect_field Section utils
expect_field Priority optional
expect_field Architecture "$(dpkg --print-architecture)"
field Maintainer | grep -qE '^[A-Za-z][^<]* <[^@<>]+@[^@<>]+>$' ||
  fail "Maintainer \"$(field Maintainer)\" is not a name and an address"
# Depends as dpkg-shlibdeps computes it: the C library with a least version
# (the C++ runtime is checked against the unpacked program below).
depends=$(field Depends)
echo "$depends" | tr ',' '\n' | grep -qE "^ *libc6 \(>= [0-9][^)]*\) *$" ||
  fail "Depends \"$depends\" lacks libc6 with a version"
# A summary line, then a description of a few lines.
description_lines=$(field Description | wc -l)
[ "$description_lines" -ge 4 ] || fail "Description has $description_lines lines, no long text"

# --- Files: these and nothing else, owned by root, with their modes.
dpkg-deb -c "$deb" >"$work/contents.txt" || fail "dpkg-deb -c failed"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents.txt" | sort >"$work/files.txt"
cat >"$work/expected_files.txt" <<'EOF'
-rw-r--r-- root/root ./usr/share/doc/pelkaro/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/pelkaro/copyright
-rw-r--r-- root/root ./usr/share/man/man1/pelkaro.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/pelkaro-all.1.gz
-rwxr-xr-x root/root ./usr/bin/pelkaro
-rwxr-xr-x root/root ./usr/bin/pelkaro-all
-rw-r--r-- root/root ./usr/lib/systemd/system/pelkaro.service
-rw-r--r-- root/root ./usr/lib/systemd/system/pelkaro.timer
-rw-r--r-- root/root ./etc/pelkaro/conferences.list
-rw-r--r-- root/root ./etc/logrotate.d/pelkaro
EOF
sort -o "$work/expected_files.txt" "$work/expected_files.txt"
diff -u "$work/expected_files.txt" "$work/files.txt" >&2 ||
  fail "the package's files are not the expected ones (- expected, + found)"
bad_dirs=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' "$work/contents.txt")
[ -z "$bad_dirs" ] || fail "directories not drwxr-xr-x root/root: $bad_dirs"

# The list and the logrotate snippet are conffiles, and the package has no
# maintainer scripts: it enables and starts nothing.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | sed '/^$/d' | sort >"$work/control.txt"
[ "$(tr '\n' ' ' <"$work/control.txt")" = "conffiles control md5sums " ] ||
  fail "control members: $(tr '\n' ' ' <"$work/control.txt"), expected conffiles, control, md5sums"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles" 2>/dev/null
[ "$(sort "$work/conffiles" | tr '\n' ' ')" = "/etc/logrotate.d/pelkaro /etc/pelkaro/conferences.list " ] ||
  fail "conffiles: $(tr '\n' ' ' <"$work/conffiles")"

# --- Unpacked.
root=$work/root
dpkg -x "$deb" "$root" || { fail "dpkg -x failed"; exit 1; }
bin=$root/usr/bin/pelkaro
man=$root/usr/share/man/man1/pelkaro.1.gz
doc=$root/usr/share/doc/pelkaro

# Stripped: no symbol table, no debug information, no compilers' notes.
unneeded=$(readelf -SW "$bin" | grep -oE ' \.(symtab|debug_[a-z_]+|comment) ' | tr -d ' ' | sort -u | tr '\n' ' ')
[ -z "$unneeded" ] || fail "the packaged program carries sections it does not need: $unneeded"
# Hardened: every symbol bound at start, relocations read-only after it,
# string and memory calls checked.
readelf -dlW --dyn-syms "$bin" >"$work/elf.txt"
grep -qE '\(FLAGS_1\).*\bNOW\b' "$work/elf.txt" || fail "the program is not linked with -z now"
grep -q 'GNU_RELRO' "$work/elf.txt" || fail "the program has no RELRO segment"
# Checked calls need an optimised build without the sanitizers, which is
# what make deb packages; a test build under the sanitizers has none.
if ! grep -qE '^(PELKARO_SANITIZE:BOOL=ON|CMAKE_BUILD_TYPE:STRING=Debug)$' "$build/CMakeCache.txt"; then
  grep -qE '__[a-z]+_chk@' "$work/elf.txt" || fail "the program calls no checked (fortified) function"
fi
# The C++ runtime: a program that carries it (the default build) must not
# depend on its libraries; one that loads it (a sanitizer build) must.
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for pair in libstdc++.so:libstdc++6 libgcc_s.so:libgcc-s1; do
  so=${pair%%:*} lib=${pair#*:}
  named=no
  echo "$depends" | tr ',' '\n' | grep -qE "^ *${lib//+/\\+}( |$)" && named=yes
  if echo "$needed" | grep -qF "$so"; then
    [ $named = yes ] || fail "the program loads $so but Depends \"$depends\" lacks $lib"
  else
    [ $named = no ] || fail "Depends \"$depends\" names $lib, whose code the program carries"
  fi
done
# One version everywhere: the control data, the program, the changelog's top
# entry and the manual page's footer.
[ "$("$bin" --version </dev/null 2>/dev/null | head -n 1)" = "PELKARO v$version" ] ||
  fail "--version begins \"$("$bin" --version </dev/null 2>&1 | head -n 1)\", the package is version $version"
if gzip -dc "$doc/changelog.gz" >"$work/changelog" 2>/dev/null; then
  top=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)
  [ "$top" = "$version" ] || fail "changelog's top entry is \"$top\", the package is $version"
else
  fail "changelog.gz is no gzip file"
fi
if gzip -dc "$man" >"$work/pelkaro.1" 2>/dev/null; then
  cmp -s "$work/pelkaro.1" "$src/doc/pelkaro.1" || fail "packaged manual page is not doc/pelkaro.1"
  head -n 1 "$work/pelkaro.1" | grep -qF "\"PELKARO v$version\"" ||
    fail "manual page's .TH does not name PELKARO v$version: $(head -n 1 "$work/pelkaro.1")"
else
  fail "pelkaro.1.gz is no gzip file"
fi
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$doc/copyright" || fail "copyright is not in the machine-readable format"
grep -qE '^Copyright: .*The PELKARO developers$' "$doc/copyright" ||
  fail "copyright does not name The PELKARO developers"

# The unpacked program on a generated conference: it ends with exit code 0
# and has rewritten both data files.
conf=$work/conf
mkdir "$conf"
"$make_conference" "$conf" --seed 5 --messages 300 --users 40 --slots 64 >/dev/null ||
  { fail "make_conference failed"; exit 1; }
cp "$conf/TENNISM.DEF" "$work/msgs.before"
cp "$conf/TENNISU.DEF" "$work/users.before"
(cd "$conf" && "$bin" -q -l run.log -m tennism.def -km 60 -mm 100 -r -s \
  -u tennisu.def -ku 90 -xu 10 </dev/null >console.txt 2>&1)
rc=$?
[ "$rc" -eq 0 ] || { cat "$conf/console.txt" >&2; fail "the unpacked program ended with exit code $rc"; }
[ "$(stat -c %s "$conf/TENNISM.DEF")" -lt "$(stat -c %s "$work/msgs.before")" ] ||
  fail "message file not compacted"
cmp -s "$conf/TENNISU.DEF" "$work/users.before" && fail "users file not rewritten"
tr -d '\r' <"$conf/run.log" |
  grep -qE "^\+ .* PKRO PELKARO v$version done in [0-9]+ sec\.\$" || fail "log has no done line"

# --- The units, the example list and the logrotate snippet. The service
# runs pelkaro-all on the list, the timer starts it every night;
# systemd-analyze verify takes both (with the unpacked program in place of
# /usr/bin, the manual pages that Documentation= names found under MANPATH).
units=$root/usr/lib/systemd/system
grep -qx 'ExecStart=/usr/bin/pelkaro-all -v /etc/pelkaro/conferences.list' "$units/pelkaro.service" ||
  fail "pelkaro.service does not run pelkaro-all on /etc/pelkaro/conferences.list"
grep -qx 'Type=oneshot' "$units/pelkaro.service" || fail "pelkaro.service is not Type=oneshot"
grep -q '^OnCalendar=' "$units/pelkaro.timer" || fail "pelkaro.timer has no OnCalendar="
if have systemd-analyze; then
  mkdir "$work/units"
  sed "s|/usr/bin/|$root/usr/bin/|" "$units/pelkaro.service" >"$work/units/pelkaro.service"
  cp "$units/pelkaro.timer" "$work/units/pelkaro.timer"
  MANPATH=$root/usr/share/man systemd-analyze verify "$work/units/pelkaro.service" \
    "$work/units/pelkaro.timer" >"$work/verify.txt" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify.txt")"
else
  skip "systemd-analyze verify of the units" systemd-analyze systemd
fi
# Every line of the example list is a comment; with the "#" taken off, its
# lines run as they stand on a board of generated conferences (the names of
# the list in a folder of the test), and the log they write is the one that
# the logrotate snippet rotates.
list=$root/etc/pelkaro/conferences.list
grep -vq '^#' "$list" && fail "the example list has lines that are no comments: $(grep -v '^#' "$list")"
sed -n 's/^#\(-.*\)$/\1/p' "$list" >"$work/examples.list"
[ "$(wc -l <"$work/examples.list")" -ge 3 ] || fail "the example list shows fewer than 3 conference lines"
board=$work/board
mkdir -p "$board/srv/bbs/go club" "$board/var/log"
for name in $(grep -o '/srv/bbs/[a-z ]*/*[a-z]*m\.def' "$work/examples.list" | sed 's|.*/||; s|m\.def$||' | sort -u); do
  folder=$board/srv/bbs
  [ "$name" = go ] && folder="$board/srv/bbs/go club"
  users=()
  grep -q "/srv/bbs/${name}u\.def" "$work/examples.list" && users=(--users 60 --slots 100)
  "$make_conference" "$folder" --name "$name" --seed 9 --messages 400 "${users[@]}" >/dev/null ||
    fail "make_conference failed for the example list's $name"
done
sed -e "s|/srv/bbs/|$board/srv/bbs/|g" -e "s|/var/log/|$board/var/log/|g" "$work/examples.list" \
  >"$board/board.list"
"$root/usr/bin/pelkaro-all" "$board/board.list" </dev/null >"$work/examples.out" 2>"$work/examples.err"
rc=$?
[ "$rc" -eq 0 ] || fail "the example list's lines: exit $rc: $(cat "$work/examples.err")"
logs=$(grep -oE ' -l [^ ]+' "$work/examples.list" | awk '{ print $2 }' | sort -u)
[ -n "$logs" ] || fail "the example list's lines write no log"
for log in $logs; do
  grep -qx "$log {" "$root/etc/logrotate.d/pelkaro" || fail "the logrotate snippet does not rotate $log"
  [ -s "$board$log" ] || fail "the example list's lines wrote nothing to $log"
done
if have logrotate; then
  logrotate -d "$root/etc/logrotate.d/pelkaro" >"$work/logrotate.txt" 2>&1 ||
    fail "logrotate -d: $(cat "$work/logrotate.txt")"
else
  skip "logrotate -d of the snippet" logrotate logrotate
fi

# The manual page through man, as a user reads it once the package is in.
if have man; then
  MANWIDTH=80 man -l -P cat "$man" >"$work/man.txt" 2>"$work/man.err"
  rc=$?
  [ "$rc" -eq 0 ] || fail "man -l ended with exit code $rc"
  [ -s "$work/man.err" ] && { cat "$work/man.err" >&2; fail "man -l wrote to the standard error"; }
  grep -qE '^ +pelkaro +- +purge, renumber and repair the message and users files' "$work/man.txt" ||
    fail "man -l shows no NAME line"
  grep -q '^EXIT STATUS' "$work/man.txt" || fail "man -l shows no EXIT STATUS section"
else
  skip "reading the manual page through man" man man-db
fi

# --- lintian --pedantic: every tag is listed; an error or a warning fails
# the test. The one tag let through is the spelling "untill" in the host's
# own usage screen, which the program shows as the host wrote it.
lintian_verdict=skipped
if have lintian; then
  lintian --pedantic "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"
  rc=$?
  if [ -s "$work/lintian.txt" ]; then
    echo "lintian --pedantic:"
    sed 's/^/  /' "$work/lintian.txt"
  fi
  grep -vE '^I: pelkaro: spelling-error-in-binary untill until ' "$work/lintian.txt" |
    grep -E '^[EWIP]: ' >"$work/lintian.bad"
  [ -s "$work/lintian.bad" ] && fail "lintian --pedantic reports: $(cat "$work/lintian.bad")"
  # Exit code 2 is lintian's for errors found; anything else is lintian failing.
  [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || { cat "$work/lintian.err" >&2; fail "lintian ended with exit code $rc"; }
  lintian_verdict="$(grep -c '^[EWIP]: ' "$work/lintian.txt") tag(s)"
else
  skip "lintian's verdict on the package" lintian lintian
fi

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
echo "deb test passed: $(basename "$deb"), Depends: $depends, lintian --pedantic: $lintian_verdict"
