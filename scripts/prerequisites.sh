#!/bin/sh
# Installs the Debian packages that building shotmeta needs, those of them
# that are missing, and nothing when all are there: CMake (3.25 or later),
# g++, make, the headers of zlib and xxHash, and GoogleTest for the test
# suite.
#   scripts/prerequisites.sh             the build and its tests
#   scripts/prerequisites.sh --no-tests  the program alone
# As root it runs apt-get itself, otherwise through sudo.  On a system
# without Debian's package tools it says what to install and leaves it.
set -eu

packages="cmake g++ make zlib1g-dev libxxhash-dev"
case "${1-}" in
  "") packages="$packages googletest" ;;
  --no-tests) ;;
  *) echo "usage: $0 [--no-tests]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query > /dev/null 2>&1; then
  echo "$0: not a Debian system: install CMake 3.25 or later, g++, zlib, xxHash and GoogleTest by its own means" >&2
  exit 0
fi

# A package counts only when it is installed whole ("install ok installed"),
# not when a removal left its configuration files; one query asks for all.
# shellcheck disable=SC2086 # one word per package
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2> /dev/null || true)
missing=
for p in $packages; do
  if ! printf '%s\n' "$installed" | grep -qxF "$p install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -z "$missing" ]; then
  exit 0
fi

if [ "$(id -u)" = 0 ]; then
  sudo=
elif command -v sudo > /dev/null 2>&1; then
  sudo=sudo
else
  echo "$0: these packages are missing, and installing them needs root:$missing" >&2
  exit 1
fi
echo "$0: installing$missing" >&2
# Package lists may be absent or old on a fresh machine.
$sudo apt-get update -qq
# shellcheck disable=SC2086 # one word per package
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing > /dev/null
