#!/usr/bin/env python3
"""Runs two builds of shotmeta over copies of the real camera files and
checks that they print the same lines, exit with the same status and leave
the same files (names, bytes, modification and access times).  Every file
of the corpus is used, those of other kinds than JPEG in modern/ too.

  samebuilds.py OLD_BINARY NEW_BINARY [--corpus DIR] [--copies K]

Meant for a change that must not change behaviour: build the commit before
into one directory and the change into another, then compare the two.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_TIME = 1000000000  # every copy starts with this access and modification time

# (label, TZ or None for unset, options)
JOBS = [
    ("dump", "GMT0", []),
    ("dump, TZ unset", None, []),
    ("-T DateTime", "GMT0", ["-T", "DateTime"]),
    ("-T DateTimeOriginal", "GMT0", ["-T", "DateTimeOriginal"]),
    ("-T MakerNote", "GMT0", ["-T", "MakerNote"]),
    ("-T ExifOffset", "GMT0", ["-T", "ExifOffset"]),
    ("-t", "GMT0", ["-t"]),
    ("-t, TZ unset", None, ["-t"]),
    ("-t EST5EDT", "EST5EDT", ["-t"]),
    ("-t -z CET-1CEST", "CET-1CEST", ["-t", "-z"]),
    ("-t Europe/Berlin", "Europe/Berlin", ["-t"]),
    ("-t IST-5:30", "IST-5:30", ["-t"]),
    ("-r", "GMT0", ["-r"]),
    ("-r -t -f 3", "EST5EDT", ["-r", "-t", "-f", "3"]),
    ("-r -f 2", None, ["-r", "-f", "2"]),
]


def corpusfiles(corpus):
    found = []
    for root, _, names in os.walk(corpus):
        found += [os.path.join(root, n) for n in names if not n.startswith("README")]
    return sorted(found)


def copies(files, into, k):
    os.makedirs(into)
    names = []
    for c in range(k):
        for i, f in enumerate(files):
            # Each copy keeps its file's extension: a raw file or a movie
            # named .jpg would be refused a new name of its own kind.
            base = os.path.basename(f)
            ext = base[base.rfind("."):].lower() if "." in base else ""
            name = "f%02d_%03d%s" % (c, i, ext)
            path = os.path.join(into, name)
            shutil.copyfile(f, path)
            os.chmod(path, 0o644)
            os.utime(path, ns=(FIXED_TIME * 10**9 + 123456789, FIXED_TIME * 10**9))
            names.append(name)
    return names


def leftover(directory, since):
    """name -> (digest, mtime, atime); an access time the run's reading set
    (whatever the clock said then) shows as "read"."""
    state = {}
    for root, _, names in os.walk(directory):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            st = os.lstat(path)
            atime = "read" if st.st_atime_ns >= since else st.st_atime_ns
            state[os.path.relpath(path, directory)] = (digest, st.st_mtime_ns, atime)
    return state


def runone(binary, names, tz, options, cwd):
    env = {k: v for k, v in os.environ.items() if k != "TZ"}
    if tz is not None:
        env["TZ"] = tz
    p = subprocess.run([binary] + options + names, cwd=cwd, env=env, capture_output=True)
    return p.returncode, p.stdout, p.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus"))
    parser.add_argument("--copies", type=int, default=2, help="copies of each file, so that names collide")
    args = parser.parse_args()
    files = corpusfiles(args.corpus)
    if not files:
        print("no corpus files in %s: skipped" % args.corpus)
        return
    builds = (("old", os.path.abspath(args.old)), ("new", os.path.abspath(args.new)))
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for n, (label, tz, options) in enumerate(JOBS):
            results = {}
            for which, binary in builds:
                directory = os.path.join(work, "%d-%s" % (n, which))
                names = copies(files, directory, args.copies)
                since = time.time_ns() - 10**9
                status, out, err = runone(binary, names, tz, options, directory)
                results[which] = (status, out, err, leftover(directory, since))
                shutil.rmtree(directory)
            old, new = results["old"], results["new"]
            same = old == new
            print("%-22s %4d files, status %3d, %6d bytes out, %5d bytes err: %s" % (
                label, len(names), old[0], len(old[1]), len(old[2]), "same" if same else "DIFFERENT"))
            if not same:
                failed = True
                for what, i in (("status", 0), ("output", 1), ("errors", 2), ("files", 3)):
                    if old[i] != new[i]:
                        print("  %s differ" % what)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
