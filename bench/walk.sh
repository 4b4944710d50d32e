#!/usr/bin/env bash
# The cost of -R: a made card of N files (10,000) in 100 camera folders
# (DCIM/100CANON to DCIM/199CANON) on tmpfs, read by shotmeta once walked
# with -R from the card's root and once named by the shell's glob
# DCIM/*/*, in pairs whose order alternates, warm:
#   -T DateTime                    reads each head, prints one item
#   -n -r -p -C ARCHIVE -f PATTERN the dry run of the README's import
#   bench/walk.sh [-n N] [--rounds R] [--out FILE]
# Each row gives the median of the R pairs' seconds and the median of
# their ratios (-R over the glob).  The table goes to standard output, and
# with --out (or by default when N is at least 1000) to
# bench/results/DATE-COMMIT-walk.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
n=10000
rounds=11
out=
while [ $# -gt 0 ]; do
  case "$1" in
    -n) n=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [-n N] [--rounds R] [--out FILE]" >&2; exit 2 ;;
  esac
done

cmake -S "$top" --preset release -B "$build" > /dev/null
cmake --build "$build" --parallel --target shotmeta makefiles > /dev/null

card=$(mktemp -d /dev/shm/shotmeta-walk-card.XXXXXX)
archive=$(mktemp -d)
trap 'rm -rf "$card" "$archive"' EXIT
per=$(( (n + 99) / 100 ))
made=0
for i in $(seq 100 199); do
  [ "$made" -ge "$n" ] && break
  k=$(( n - made < per ? n - made : per ))
  mkdir -p "$card/DCIM/${i}CANON"
  "$build/makefiles" "$card/DCIM/${i}CANON" "$k" 3600 exif
  made=$((made + k))
done
files=$(find "$card" -type f | wc -l)

seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(( end - start ))
}

pattern='%Y/%m/%d/%H%M%S.%%E'
globitem() { bash -c '"$0" -T DateTime "$1"/DCIM/*/*' "$build/shotmeta" "$card"; }
walkitem() { "$build/shotmeta" -R -T DateTime "$card"; }
globdry() { bash -c '"$0" -n -r -p -C "$2" -f "$3" "$1"/DCIM/*/*' "$build/shotmeta" "$card" "$archive" "$pattern"; }
walkdry() { "$build/shotmeta" -n -r -p -R -C "$archive" -f "$pattern" "$card"; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

row() {
  local what=$1 glob=$2 walk=$3
  local g w gs=() ws=() ratios=()
  $glob > /dev/null 2>&1 || true # warm the cache and the archive's listing
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
      g=$(seconds $glob); w=$(seconds $walk)
    else
      w=$(seconds $walk); g=$(seconds $glob)
    fi
    gs+=("$g"); ws+=("$w")
    ratios+=("$(awk -v a="$w" -v b="$g" 'BEGIN {printf "%.4f", a / b}')")
  done
  local gm wm rm
  gm=$(printf '%s\n' "${gs[@]}" | median)
  wm=$(printf '%s\n' "${ws[@]}" | median)
  rm=$(printf '%s\n' "${ratios[@]}" | median)
  local lo hi
  lo=$(printf '%s\n' "${ratios[@]}" | sort -n | head -n 1)
  hi=$(printf '%s\n' "${ratios[@]}" | sort -n | tail -n 1)
  printf '| %s | %.3f | %.3f | %.3f (%.3f to %.3f) |\n' "$what" "$(awk -v x="$gm" 'BEGIN {print x / 1e9}')" \
    "$(awk -v x="$wm" 'BEGIN {print x / 1e9}')" "$rm" "$lo" "$hi"
}

commit=$(git -C "$top" rev-parse --short HEAD)
table=$(
  echo "bench/walk.sh -n $n --rounds $rounds: $files files in $(find "$card/DCIM" -mindepth 1 -maxdepth 1 -type d | wc -l) folders on tmpfs, warm, $(date -u +%F), $commit, $(nproc) cores"
  echo
  echo '| job | glob DCIM/*/* (s) | -R on the root (s) | -R / glob, median (range) of the pairs |'
  echo '|---|---|---|---|'
  row '-T DateTime' globitem walkitem
  row "-n -r -p -C ARCHIVE -f '$pattern'" globdry walkdry
)
echo "$table"
if [ -z "$out" ] && [ "$n" -ge 1000 ]; then
  out="$top/bench/results/$(date -u +%F)-$commit-walk.md"
fi
if [ -n "$out" ]; then
  printf '# -R against a glob\n\n%s\n' "$table" > "$out"
  echo "written to $out"
fi
