#!/bin/sh
# The man page renders without a single warning; and help2man makes a sane
# page of the program's --help and --version screens, as packagers' tools
# do: sections NAME, SYNOPSIS and OPTIONS, with the options people type.
#   manpage_test.sh GROFF PAGE
#   manpage_test.sh GROFF --help2man SHOTMETA   (status 77 without help2man)
rendered() {
    out=$("$groff" -man -ww -z "$1" 2>&1)
    status=$?
    if [ $status -ne 0 ] || [ -n "$out" ]; then
        printf '%s\n' "$out"
        return 1
    fi
}

groff=$1
if [ "$2" != --help2man ]; then
    rendered "$2"
    exit
fi
program=$3
if ! command -v help2man > /dev/null; then
    echo "help2man not found: the page that it makes of --help is not checked"
    exit 77
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
if ! help2man --no-info "$program" > "$work/page.1" 2> "$work/err"; then
    cat "$work/err"
    echo "help2man failed on $program"
    exit 1
fi
rendered "$work/page.1" || exit 1
"$groff" -man -Tascii -P-cbou "$work/page.1" > "$work/page.txt" 2>&1 || exit 1
failed=0
# NAME and SYNOPSIS come from the version line and the "Usage:" line.
for want in '^\.SH NAME$' '^shotmeta \\- ' '^\.SH SYNOPSIS$' '^\.SH OPTIONS$'; do
    grep -q "$want" "$work/page.1" || { echo "no line '$want' in the page"; failed=1; }
done
for want in 'shotmeta [-h] [-V]' '-h, --help ' '-V, --version ' '-n, --dry-run ' '-f fmt '; do
    grep -qF -- "$want" "$work/page.txt" || { echo "'$want' is not on the page"; failed=1; }
done
if [ $failed -ne 0 ]; then
    cat "$work/page.txt"
fi
exit $failed
