#!/usr/bin/env bash
# The layer check itself: a tree that keeps to the layers passes, and each
# kind of fault fails it (an include upward, a test double in the product,
# an unknown folder).
#
#   bash tests/layers/layers_self_test.sh SOURCE_DIR
set -u
check=$1/tests/layers/layers_test.sh
tmp=$(mktemp -d "${TMPDIR:-/tmp}/layers.XXXXXX") || exit 2
trap 'rm -rf -- "$tmp"' EXIT
failed=0

# lay_out CASE: a small tree with one header per layer, each including the
# one below it, and the case's fault on top.
lay_out() {
  rm -rf -- "$tmp/t" && mkdir -p "$tmp/t/src"
  local d
  for d in platform base storage msgfile purge users program all; do mkdir -p "$tmp/t/src/$d"; done
  echo '#include <string>' >"$tmp/t/src/platform/file.h"
  echo '#include "platform/file.h"' >"$tmp/t/src/base/reporter.h"
  echo '#include "base/reporter.h"' >"$tmp/t/src/storage/commit.h"
  echo '#include "storage/commit.h"' >"$tmp/t/src/msgfile/header.h"
  echo '#include "msgfile/header.h"' >"$tmp/t/src/purge/archive.h"
  printf '#include "msgfile/header.h"\n#include "user_pass.h"\n' >"$tmp/t/src/users/user_pass.h"
  printf '#include "purge/archive.h"\n#include "users/user_pass.h"\n' >"$tmp/t/src/program/plan.h"
  echo '#include "base/reporter.h"' >"$tmp/t/src/all/runner.h"
  echo '#include "program/plan.h"' >"$tmp/t/src/main.cpp"
  case $1 in
    clean) ;;
    upward) echo '  #include "users/user_pass.h"' >>"$tmp/t/src/msgfile/header.h" ;;
    sideways) echo '#include "users/user_pass.h"' >>"$tmp/t/src/purge/archive.h" ;;
    double) echo '#include "testing/mem_file_system.h"' >>"$tmp/t/src/program/plan.h" ;;
    stranger) mkdir -p "$tmp/t/src/extra" && echo '' >"$tmp/t/src/extra/x.h" ;;
  esac
}

for case in clean upward sideways double stranger; do
  lay_out "$case"
  bash "$check" "$tmp/t" >"$tmp/out" 2>&1
  rc=$?
  want=1
  [ "$case" = clean ] && want=0
  if [ "$rc" -ne "$want" ]; then
    echo "case $case: exit $rc, wanted $want"
    cat "$tmp/out"
    failed=1
  fi
done
exit "$failed"
