#!/usr/bin/env bash
# The bash completion offers the options, the -f shortcuts and, for -T, the
# names of the tag dictionary.
#   completion_test.sh COMPLETION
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

expect "-h -V -z -r -t -f -T" shotmeta -
expect "-T" shotmeta -T
expect "1 2 3 4 d x" shotmeta -r -f ""
expect "DateTime DateTimeOriginal DateTimeDigitized" shotmeta -T DateT
expect "ExifOffset ExifVersion ExifImageWidth ExifImageLength" shotmeta -T Exif
expect "" shotmeta -T datet
expect "" shotmeta exam
count=$(offer shotmeta -T "" | wc -w)
if [ "$count" -ne 83 ]; then
    echo "-T offers $count names, the dictionary holds 83"
    failed=1
fi
exit $failed
