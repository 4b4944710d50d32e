#!/usr/bin/env bash
# Import benchmark: a made card of raw-sized files (4 to 30 MB) on tmpfs,
# copied to the disk of the build directory by shotmeta's checked import
# and by its peers, each on an empty archive with the disk's cache dropped
# first:
#   cp -p + sync                     no check
#   cp -p, sync, drop, cmp           the shell's checked copy
#   rsync -a + sync
#   exiftool -o (dated folders)      where installed
#   shotmeta -r -c -p -C (dated folders): copy, sync, drop, read back, compare
#   the same with --verify-source: the original read once more, as a move
#                                    reads it, and compared
#   the same with --also=BACKUP on a second file system (tmpfs): both
#                                    archives from one read of the card
#   two runs, into the archive and then into BACKUP, as without --also
#   bench/import.sh [-n N] [--runs R] [--out FILE]
# The table goes to standard output, and with --out (or by default when N
# is at least 100) to bench/results/DATE-COMMIT-import.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
n=200
runs=1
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
cmake --build "$build" --parallel --target shotmeta makefiles > /dev/null

card=$(mktemp -d /dev/shm/shotmeta-import-card.XXXXXX)
archive="$build/import-archive"
backup=$(mktemp -d /dev/shm/shotmeta-import-backup.XXXXXX)
trap 'rm -rf "$card" "$archive" "$backup"' EXIT
mkdir -p "$card/DCIM/100CANON"
folder="$card/DCIM/100CANON"
# The test builder's camera files, an hour apart, each padded with random
# bytes to a size of 4 to 30 MB, as raw files are.
"$build/makefiles" "$folder" "$n" 3600 exif
RANDOM=1
for f in "$folder"/*.jpg; do
  mb=$((4 + RANDOM % 27))
  head -c $((mb * 1000000)) /dev/urandom >> "$f"
done
bytes=$(du -sb "$folder" | cut -f1)
files=$(find "$folder" -type f | wc -l)

dropcaches() {
  sync
  if [ -w /proc/sys/vm/drop_caches ]; then echo 3 > /proc/sys/vm/drop_caches; fi
}

# Each way: a fresh archive, the cache dropped, then the time of the command.
cpsync() { cp -p "$folder"/* "$archive"/ && sync; }
checked() {
  cp -p "$folder"/* "$archive"/ && sync
  if [ -w /proc/sys/vm/drop_caches ]; then echo 3 > /proc/sys/vm/drop_caches; fi
  for f in "$folder"/*; do cmp -s "$f" "$archive/${f##*/}"; done
}
rsyncsync() { rsync -a "$folder"/ "$archive"/ && sync; }
exiftoolcopy() {
  exiftool -q -q -o "$archive/" '-Directory<DateTimeOriginal' -d "$archive/%Y/%m/%d" "$folder" && sync
}
shotmetaimport() {
  "$build/shotmeta" -r -c -p -C "$archive" -f '%Y/%m/%d/%H%M%S.%%E' "$folder"/* > /dev/null
}
shotmetaverified() {
  "$build/shotmeta" -r -c --verify-source -p -C "$archive" -f '%Y/%m/%d/%H%M%S.%%E' "$folder"/* > /dev/null
}

shotmetaalso() {
  "$build/shotmeta" -r -c -p -C "$archive" --also="$backup" -f '%Y/%m/%d/%H%M%S.%%E' "$folder"/* > /dev/null
}
shotmetatworuns() {
  "$build/shotmeta" -r -c -p -C "$archive" -f '%Y/%m/%d/%H%M%S.%%E' "$folder"/* > /dev/null
  "$build/shotmeta" -r -c -p -C "$backup" -f '%Y/%m/%d/%H%M%S.%%E' "$folder"/* > /dev/null
}

ways=(cpsync checked rsyncsync)
command -v exiftool > /dev/null && ways+=(exiftoolcopy)
ways+=(shotmetaimport shotmetaverified shotmetaalso shotmetatworuns)
declare -A label=(
  [cpsync]='cp -p + sync (no check)'
  [checked]='cp -p, sync, drop caches, cmp'
  [rsyncsync]='rsync -a + sync (no check)'
  [exiftoolcopy]='exiftool -o, dated folders (no check)'
  [shotmetaimport]='shotmeta -r -c -p -C, dated folders'
  [shotmetaverified]='the same, --verify-source (as a move reads)'
  [shotmetaalso]='shotmeta -r -c -p -C, --also=tmpfs (two archives)'
  [shotmetatworuns]='two runs, -C then the tmpfs (two archives)'
)
declare -A best
for way in "${ways[@]}"; do
  for ((r = 0; r < runs; r++)); do
    rm -rf "$archive" "$backup"
    mkdir -p "$archive" "$backup"
    dropcaches
    start=$(date +%s.%N)
    "$way"
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    got=$(find "$archive" -type f -not -path "$archive/ascmhl/*" | wc -l)
    if [ "$got" != "$files" ]; then echo "$way: $got files in the archive, $files on the card" >&2; exit 1; fi
    if [ "$way" = shotmetaalso ] || [ "$way" = shotmetatworuns ]; then
      got=$(find "$backup" -type f -not -path "$backup/ascmhl/*" | wc -l)
      if [ "$got" != "$files" ]; then echo "$way: $got files in the backup, $files on the card" >&2; exit 1; fi
    fi
    if [ -z "${best[$way]:-}" ] || [ "$(echo "$t < ${best[$way]}" | bc -l)" = 1 ]; then best[$way]=$t; fi
  done
done

commit=$(git -C "$top" rev-parse --short HEAD)
{
  echo "# Import benchmark, $(date -u +%Y-%m-%d), commit $commit"
  echo
  echo "Machine: $(uname -m), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
       "$(free -g | awk '/^Mem:/ {print $2}') GB of memory; card on tmpfs, archive on" \
       "$(df -T "$build" | awk 'NR == 2 {print $2}') ($(df "$build" | awk 'NR == 2 {print $1}'))."
  echo "$files files, $((bytes / 1000000)) MB (4 to 30 MB each), best of $runs run(s), the disk's cache dropped before each."
  echo
  echo "| way | seconds | files/s | MB/s | time / shell's checked copy | time / cp -p + sync |"
  echo "|---|---:|---:|---:|---:|---:|"
  for way in "${ways[@]}"; do
    t=${best[$way]}
    printf '| %s | %.2f | %.1f | %.0f | %.2f | %.2f |\n' "${label[$way]}" "$t" "$(echo "$files / $t" | bc -l)" \
      "$(echo "$bytes / 1000000 / $t" | bc -l)" "$(echo "$t / ${best[checked]}" | bc -l)" \
      "$(echo "$t / ${best[cpsync]}" | bc -l)"
  done
  echo
  printf 'Two archives in one run (--also) / one archive: %.2f; two runs / one archive: %.2f.\n' \
    "$(echo "${best[shotmetaalso]} / ${best[shotmetaimport]}" | bc -l)" \
    "$(echo "${best[shotmetatworuns]} / ${best[shotmetaimport]}" | bc -l)"
} > "$card/table.md"
cat "$card/table.md"
if [ -z "$out" ] && [ "$n" -ge 100 ]; then
  out="$top/bench/results/$(date -u +%Y-%m-%d)-$commit-import.md"
fi
if [ -n "$out" ]; then cp "$card/table.md" "$out"; echo "written to $out"; fi
