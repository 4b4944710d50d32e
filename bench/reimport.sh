#!/usr/bin/env bash
# Re-import benchmark: a made card of raw-sized files (4 to 30 MB, some
# 600 MB) on the build's disk, imported into an archive there once, then
# imported again, paired in each round with a plain read of the card, the
# disk's cache dropped before each:
#   cat card/* > /dev/null            the card read once
#   head -c 8192 each, then cat       the heads first, as the program reads them
#   shotmeta -r -c -p -C (history)    looked up in the archive's history
#   shotmeta ... --no-history         each file compared with its copy
# and the history's own costs (bench/historybench.cpp): loading 100,000
# records, writing a generation of 10,000.
#   bench/reimport.sh [-n N] [--runs R] [--out FILE]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
n=36
runs=3
out=
while [ $# -gt 0 ]; do
  case "$1" in
    -n) n=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [-n N] [--runs R] [--out FILE]" >&2; exit 2 ;;
  esac
done

cmake -S "$top" --preset release -B "$build" > /dev/null
cmake --build "$build" --parallel --target shotmeta makefiles historybench > /dev/null

work=$(mktemp -d "$build/reimport.XXXXXX")
trap 'rm -rf "$work"' EXIT
folder="$work/card/DCIM/100CANON"
archive="$work/archive"
mkdir -p "$folder" "$archive"
"$build/makefiles" "$folder" "$n" 3600 exif
RANDOM=1
for f in "$folder"/*.jpg; do
  head -c $(((4 + RANDOM % 27) * 1000000)) /dev/urandom >> "$f"
done
bytes=$(du -sb "$folder" | cut -f1)
files=$(find "$folder" -type f | wc -l)
import() { "$build/shotmeta" -r -c -p -C "$archive" -f '%Y/%m/%d/%H%M%S.%%E' "$@" -- "$folder"/* > "$work/log"; }
import
[ "$(find "$archive" -type f -name '*.jpg' | wc -l)" = "$files" ] || { echo "the first import failed" >&2; exit 1; }

dropcaches() {
  sync
  if [ -w /proc/sys/vm/drop_caches ]; then echo 3 > /proc/sys/vm/drop_caches; fi
}
cold=yes
[ -w /proc/sys/vm/drop_caches ] || cold="no (not root: the cache is not dropped)"
timed() {
  dropcaches
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
readcard() { cat "$folder"/* > /dev/null; }
headsfirst() {
  for f in "$folder"/*; do head -c 8192 "$f" > /dev/null; done
  cat "$folder"/* > /dev/null
}
again() {
  import "$@"
  [ "$(grep -c '^same ' "$work/log")" = "$files" ] || { echo "a re-import copied: $(head -n 3 "$work/log")" >&2; exit 1; }
}
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
cats=() heads=() histories=() compares=() ratios=()
for ((r = 0; r < runs; r++)); do
  c=$(timed readcard)
  heads+=("$(timed headsfirst)")
  h=$(timed again)
  x=$(timed again --no-history)
  cats+=("$c") histories+=("$h") compares+=("$x") ratios+=("$(echo "$h / $c" | bc -l)")
done
costs=$("$build/historybench" "$work")

commit=$(git -C "$top" rev-parse --short HEAD)
{
  echo "# Re-import benchmark, $(date -u +%Y-%m-%d), commit $commit"
  echo
  echo "Machine: $(uname -m), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
       "$(free -g | awk '/^Mem:/ {print $2}') GB of memory; card and archive on" \
       "$(df -T "$build" | awk 'NR == 2 {print $2}') ($(df "$build" | awk 'NR == 2 {print $1}'))."
  echo "$files files, $((bytes / 1000000)) MB (4 to 30 MB each), imported once before; $runs paired rounds," \
       "the disk's cache dropped before each command: $cold."
  echo
  echo "| command | best s | each round s | time / reading the card |"
  echo "|---|---:|---:|---:|"
  printf '| cat card/* > /dev/null | %.2f | %s | 1.00 |\n' "$(best "${cats[@]}")" "$(printf '%.2f ' "${cats[@]}")"
  printf '| head -c 8192 of each, then cat | %.2f | %s | %.2f |\n' "$(best "${heads[@]}")" \
    "$(printf '%.2f ' "${heads[@]}")" "$(echo "$(best "${heads[@]}") / $(best "${cats[@]}")" | bc -l)"
  printf '| shotmeta -r -c -p -C, by the history | %.2f | %s | %s |\n' "$(best "${histories[@]}")" \
    "$(printf '%.2f ' "${histories[@]}")" "$(printf '%.2f ' "${ratios[@]}")"
  printf '| shotmeta ... --no-history, compared | %.2f | %s | %.2f |\n' "$(best "${compares[@]}")" \
    "$(printf '%.2f ' "${compares[@]}")" "$(echo "$(best "${compares[@]}") / $(best "${cats[@]}")" | bc -l)"
  echo
  echo "The history's own costs (bench/historybench.cpp, best of 5):"
  echo
  echo "| step | seconds |"
  echo "|---|---:|"
  echo "$costs"
} > "$work/table.md"
cat "$work/table.md"
if [ -z "$out" ]; then
  out="$top/bench/results/$(date -u +%Y-%m-%d)-$commit-reimport.md"
fi
cp "$work/table.md" "$out"
echo "written to $out"
