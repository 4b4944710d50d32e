#!/usr/bin/env bash
# The bash completion offers the options, the -f shortcuts and, for -T, the
# names of the tag dictionary; with the program given, the options are
# those that its usage screen lists.
#   completion_test.sh COMPLETION [SHOTMETA]
set -u
source "$1"
failed=0

offer() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _shotmeta
    echo "${COMPREPLY[*]}"
}

expect() {
    local want=$1
    shift
    local got
    got=$(offer "$@")
    if [ "$got" != "$want" ]; then
        echo "completing '$*': got '$got', want '$want'"
        failed=1
    fi
}

expect "-h -V -z -r -t -n -c -p -R -C -f -T --help --version --dry-run --copy --parents --into= --verify-source --no-history --also= --verify= --recursive --file-time --shift=" shotmeta -
expect "-T" shotmeta -T
expect "--help --version --dry-run --copy --parents --into= --verify-source --no-history --also= --verify= --recursive --file-time --shift=" shotmeta -r --
expect "--dry-run" shotmeta -r --d
expect "" shotmeta -- -
expect "" shotmeta -r -- a.jpg -
expect "1 2 3 4 d x" shotmeta -f -- -n -f ""
expect "1 2 3 4 d x" shotmeta -r -f ""
expect "DateTime DateTimeOriginal DateTimeDigitized" shotmeta -T DateT
expect "ExifOffset ExifVersion ExifImageWidth ExifImageLength" shotmeta -T Exif
expect "OffsetTime OffsetTimeOriginal OffsetTimeDigitized" shotmeta -T Offset
expect "" shotmeta -T datet
expect "" shotmeta exam
count=$(offer shotmeta -T "" | wc -w)
if [ "$count" -ne 108 ]; then
    echo "-T offers $count names, the dictionary holds 108"
    failed=1
fi
if [ $# -ge 2 ]; then
    # The short options of the synopsis line, then the long forms that the
    # option lines give.
    screen=$("$2" -h)
    listed="$(printf '%s\n' "$screen" | head -n 1 | grep -o '\[-[A-Za-z]' | tr -d '[')
$(printf '%s\n' "$screen" | grep -o -- '--[a-z][a-z-]*=\?')"
    expect "$(echo $listed)" shotmeta -
fi
exit $failed
