#!/bin/sh
# The man page renders without a single warning.
#   manpage_test.sh GROFF PAGE
out=$("$1" -man -ww -z "$2" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
    printf '%s\n' "$out"
    exit 1
fi
