#!/usr/bin/env bash
# Compares the work tree with a commit over copies of the real camera files:
#   bench/samecommit.sh [COMMIT]     (default HEAD, the commit the work tree is on)
# Both are built for release without the tests (the commit from `git archive`,
# in a temporary directory, by flags that builds of every age take), then
# bench/samebuilds.py runs them.  Run it before committing a change that must
# keep the output: against HEAD while the change is uncommitted, against
# HEAD~1 once it is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$top" archive "$commit" | tar -x -C "$work"
release=(-DCMAKE_BUILD_TYPE=Release -DSHOTMETA_TESTS=OFF)
cmake -S "$work" -B "$work/build" "${release[@]}" > /dev/null
cmake --build "$work/build" --parallel --target shotmeta > /dev/null
cmake -S "$top" -B "$top/build-samecommit" "${release[@]}" > /dev/null
cmake --build "$top/build-samecommit" --parallel --target shotmeta > /dev/null
python3 "$top/bench/samebuilds.py" "$work/build/shotmeta" "$top/build-samecommit/shotmeta" \
    --corpus "$top/../shared/corpus"
