#!/usr/bin/env python3
"""Peak resident memory of the tool over 1,000 and over 100,000 files.

usage: memory_flat.py SHOTMETA MAKEFILES [WORKDIR]

The files are made with the test builder (makefiles) and handed to the tool
through xargs, as a user would.  Every invocation that xargs starts runs
under GNU time (/usr/bin/time), which records the peak resident memory of
that one process; a small C program, so that its own memory does not count
as the tool's, as a fork of this interpreter's would.  Fails when the runs
over 100,000 files need more than 10% more memory than those over 1,000.
"""
import os
import subprocess
import sys
import tempfile


def peakrss_kib(shotmeta, paths, options, work):
    log = os.path.join(work, "rss")
    if os.path.exists(log):
        os.remove(log)
    # Files without a camera block fail, so xargs ends with status 123.
    subprocess.run(["xargs", "-0", "/usr/bin/time", "-a", "-o", log, "-f", "rss %M", shotmeta] + options,
                   input=b"\0".join(os.fsencode(p) for p in paths), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env={"TZ": "GMT0", "PATH": os.environ["PATH"]})
    with open(log) as f:
        sizes = [int(line.split()[1]) for line in f if line.startswith("rss ")]
    return max(sizes), len(sizes)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    shotmeta, makefiles = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(dir=sys.argv[3] if len(sys.argv) == 4 else None) as work:
        files = os.path.join(work, "files")
        os.mkdir(files)
        subprocess.run([makefiles, files, "100000"], check=True)
        paths = sorted(os.path.join(files, f) for f in os.listdir(files))
        failed = False
        for options in ([], ["-T", "DateTime"]):
            small, _ = peakrss_kib(shotmeta, paths[:1000], options, work)
            large, runs = peakrss_kib(shotmeta, paths, options, work)
            print("shotmeta %-12s peak RSS: 1,000 files %d KiB; 100,000 files %d KiB in %d run(s) (x%.3f)"
                  % (" ".join(options) or "(dump)", small, large, runs, large / small))
            failed |= large > 1.10 * small
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
