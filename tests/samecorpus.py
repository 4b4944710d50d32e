#!/usr/bin/env python3
"""Renames and stamps copies of the camera corpus with two builds of the
program, the Linux one and the Windows one under Wine, and checks that both
leave the same files: the same names, the same bytes, the same modification
times; and that both print the same lines and exit with the same status.

usage: samecorpus.py LINUX_BINARY WINDOWS_BINARY WINE CORPUS WORKDIR

The lines are compared with the zone name cut from the set-time lines, as
Wine's C library keeps only two letters of it, and with Windows line ends
read as Unix ones.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys

# Zone settings both C libraries read alike, with and without -z.
SETTINGS = [
    (None, []),
    ("GMT0", []),
    ("EST5EDT", []),
    ("EST5EDT", ["-z"]),
    ("IST-5:30", []),
    ("CET-1CEST", ["-z", "-f", "3"]),
]
FIXED_MTIME = 1000000000  # every copy starts with this modification time


def corpusfiles(corpus):
    found = []
    for root, _, names in os.walk(corpus):
        found += [os.path.join(root, n) for n in names]
    return sorted(found)


def copies(files, into):
    os.makedirs(into)
    names = []
    for i, f in enumerate(files):
        name = "f%03d.jpg" % i
        shutil.copyfile(f, os.path.join(into, name))
        os.chmod(os.path.join(into, name), 0o644)
        os.utime(os.path.join(into, name), (FIXED_MTIME, FIXED_MTIME))
        names.append(name)
    return names


def leftover(directory):
    """Every file below the directory: name -> (digest of bytes, mtime)."""
    state = {}
    for root, _, names in os.walk(directory):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            state[os.path.relpath(path, directory)] = (digest, int(os.stat(path).st_mtime))
    return state


def lines(text):
    text = text.replace("\r\n", "\n")
    return re.sub(r"^(set modtime .* \d{4}) \S+$", r"\1", text, flags=re.M)


def runone(command, names, tz, options, cwd):
    env = {k: v for k, v in os.environ.items() if k != "TZ"}
    env["WINEDEBUG"] = "-all"
    if tz is not None:
        env["TZ"] = tz
    p = subprocess.run(command + options + ["-r", "-t"] + names, cwd=cwd, env=env,
                       capture_output=True, text=True, errors="replace")
    return p.returncode, lines(p.stdout), lines(p.stderr)


def main():
    linux, windows, wine, corpus, work = sys.argv[1:6]
    linux, windows = os.path.abspath(linux), os.path.abspath(windows)
    files = corpusfiles(corpus)
    if not files:
        sys.exit("no corpus files in " + corpus)
    failed = False
    for n, (tz, options) in enumerate(SETTINGS):
        label = "TZ=%s %s" % (tz if tz is not None else "(unset)", " ".join(options))
        results = {}
        for build, command in (("linux", [linux]), ("windows", [wine, windows])):
            directory = os.path.join(work, "%d-%s" % (n, build))
            names = copies(files, directory)
            status, out, err = runone(command, names, tz, options, directory)
            results[build] = (status, out, err, leftover(directory))
        same = results["linux"] == results["windows"]
        state = results["linux"][3]
        renamed = sum(1 for name in state if not re.fullmatch(r"f\d{3}\.jpg", name))
        print("%-28s %d files, %d renamed, status %d: %s" % (
            label, len(state), renamed, results["linux"][0],
            "the same names, bytes, times and lines" if same else "DIFFERENT"))
        if not same:
            failed = True
            for what, i in (("status", 0), ("output", 1), ("errors", 2), ("files", 3)):
                if results["linux"][i] != results["windows"][i]:
                    print("  %s differ:\n    linux:   %r\n    windows: %r" % (
                        what, results["linux"][i], results["windows"][i]))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
