#!/usr/bin/env bash
# Benchmark: shotmeta against the system-call floor and its peers.
#   bench/run.sh [-n N] [--runs R] [--peers] [--peer-runs R] [--skip PEER] [--scale] [--install]
#                [--corpus [--corpus-dir DIR] [--kind-n K]] [--cold]
# --install  apt-get install hyperfine and the peers (jhead, exiv2, exiftool)
# --peers    also time the peers that are installed (--skip exiftool: all but it)
# --scale    also time N = 1,000, 10,000 and 100,000, and the name search of -r
# --corpus   N copies of the real camera JPEGs in ../shared/corpus, then K
#            (8000) copies of the real files of each other kind in its
#            modern/, made at run time (skipped with a message where they are
#            missing); the floor makes the reads past the head that strace
#            shows shotmeta making
# --cold     sync and drop the page cache before each timed run (root only;
#            skipped with a message otherwise)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"

args=()
for a in "$@"; do
  if [ "$a" = "--install" ]; then
    apt-get update -qq && apt-get install -y -qq hyperfine jhead exiv2 libimage-exiftool-perl time
  else
    args+=("$a")
  fi
done

cmake -S "$top" --preset release -B "$build" > /dev/null
cmake --build "$build" --parallel --target shotmeta makefiles > /dev/null
cc -O2 -o "$build/floor" "$top/bench/floor.c"
cc -O2 -DWITH_UTIMENSAT -o "$build/floor_utimensat" "$top/bench/floor.c"
cc -O2 -DWITH_RENAME -o "$build/floor_rename" "$top/bench/floor.c"
exec python3 "$top/bench/bench.py" "$build" "${args[@]}"
