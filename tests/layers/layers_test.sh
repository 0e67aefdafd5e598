#!/usr/bin/env bash
# The folders of src/ are layers: each includes only the ones below it, and
# the product includes no test double. This reads every #include "..." of
# SOURCE_DIR/src and fails on one that reaches a folder its own may not.
#
#   bash tests/layers/layers_test.sh SOURCE_DIR
#
# Exit 0 when every include keeps to the layers, 1 (with the lines) when not.
set -u
export LC_ALL=C
[ $# -eq 1 ] || { echo "usage: layers_test.sh SOURCE_DIR" >&2; exit 2; }
src=$1/src
[ -d "$src" ] || { echo "layers_test: no $src" >&2; exit 2; }

# What each folder may include besides itself (the C++ and POSIX headers
# are not quoted includes). main is src/main.cpp.
allowed() {
  case $1 in
    platform) echo "" ;;
    base) echo "platform" ;;
    storage) echo "base platform" ;;
    msgfile) echo "storage base platform" ;;
    purge | users) echo "msgfile storage base platform" ;;
    program) echo "purge users msgfile storage base platform" ;;
    all) echo "base" ;;
    main) echo "program base platform" ;;
    *) echo "UNKNOWN" ;;
  esac
}

bad=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  case $rel in
    */*) own=${rel%%/*} ;;
    *) own=main ;;
  esac
  may=$(allowed "$own")
  if [ "$may" = UNKNOWN ]; then
    echo "$rel: folder $own is not a known layer"
    bad=1
    continue
  fi
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%\"*}
    case $target in
      */*) folder=${target%%/*} ;;
      *) continue ;;  # a header beside it, by its bare name
    esac
    [ "$folder" = "$own" ] && continue
    case " $may " in
      *" $folder "*) ;;
      *)
        echo "$rel includes $target: $own may include only: ${may:-nothing above the C++ library}"
        bad=1
        ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file")
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
exit "$bad"
