#!/usr/bin/env python3
"""Peak resident memory of the tool over 1,000 and over 100,000 files.

usage: memory_flat.py SHOTMETA MAKEFILES [WORKDIR]

The files are made with the test builder (makefiles) and handed to the tool
through xargs, 50,000 names a run (the most that one command line holds).
GNU time (/usr/bin/time), a small C program whose own memory does not count
as the tool's, records the peak resident memory of each run.

The kernel places a run's command line in the process, where it counts as
resident memory.  So that both measurements carry the same command line,
the run over 1,000 files gets 49,000 more arguments of the same length:
repeated -f options, which do nothing without -r.  The peak moves by up
to 10% from run to run with where the libraries are placed, which decides
how many of their pages the kernel maps in at each fault, so the runs are
made without address randomisation (setarch -R); each measurement is still
made three times and the least peak kept, since memory that grows with the
files grows in every run.  A run that
finds heads missing from the page cache starts helper threads, whose stacks
cost a fixed 100 to 400 KiB; a system may take pages of the 100,000 files
back from the cache at any time, so the files are put out of the cache
before each run, and every run has the helpers.
Fails when a run over 50,000 of the 100,000 files needs more than 10% more
than the run over 1,000.
"""
import os
import platform
import subprocess
import sys
import tempfile

PERRUN = 50000


def uncache(files, names):
    """Puts the files out of the page cache (written back first, since the
    kernel keeps pages that are still to be written)."""
    os.sync()
    for name in names:
        fd = os.open(os.path.join(files, name), os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def peakrss_kib(shotmeta, args, names, files, work):
    """The peak of the runs over args, with the names out of the cache."""
    uncache(files, names)
    log = os.path.join(work, "rss")
    if os.path.exists(log):
        os.remove(log)
    # Files without a camera block fail, so xargs ends with status 123.
    subprocess.run(["xargs", "-0", "-n", str(PERRUN), "-s", "2000000", "setarch", platform.machine(), "-R",
                    "/usr/bin/time", "-a", "-o", log, "-f", "rss %M", shotmeta],
                   input=b"\0".join(os.fsencode(a) for a in args), cwd=files,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env={"TZ": "GMT0", "PATH": os.environ["PATH"]})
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
        names = sorted(os.listdir(files))
        failed = False
        for options in ([], ["-T", "DateTime"]):
            pad = "-f" + "p" * (len(names[0]) - 2)
            smallargs = options + [pad] * (PERRUN - len(options) - 1000) + names[:1000]
            largeargs = [a for i in range(0, len(names), PERRUN - len(options))
                         for a in options + names[i:i + PERRUN - len(options)]]
            small = min(peakrss_kib(shotmeta, smallargs, names[:1000], files, work)[0] for _ in range(3))
            large, runs = min(peakrss_kib(shotmeta, largeargs, names, files, work) for _ in range(3))
            print("shotmeta %-12s peak RSS: 1,000 files %d KiB; 100,000 files in %d runs %d KiB (x%.3f)"
                  % (" ".join(options) or "(dump)", small, runs, large, large / small))
            failed |= large > 1.10 * small
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
