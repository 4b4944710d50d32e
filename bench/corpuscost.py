#!/usr/bin/env python3
"""What the jobs cost per file on copies of the real camera files.

  corpuscost.py BUILD [--corpus DIR] [--copies K] [--runs R] [--no-time] [--no-instructions]

BUILD holds shotmeta, floor and floor_utimensat (bench/run.sh builds them
into build-bench).  Every file of the corpus is copied K times into one
directory.  For each job it prints:
  - instructions per file under callgrind: a run over all copies less a run
    over one file, divided by the files between, so the start of the
    process drops out;
  - the median time of R runs over all copies, and its ratio to the floor
    timed in the same way just before it.
The copies are made at run time and removed at the end.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ENV = {"TZ": "GMT0", "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
HERE = os.path.dirname(os.path.abspath(__file__))


def corpusfiles(corpus):
    found = []
    for root, _, names in os.walk(corpus):
        found += [os.path.join(root, n) for n in names if not n.startswith("README")]
    return sorted(found)


def makecopies(files, into, k):
    names = []
    for c in range(k):
        for i, f in enumerate(files):
            # Each copy keeps its file's extension, which -r keeps too.
            base = os.path.basename(f)
            name = "c%02d_%03d%s" % (c, i, base[base.rfind("."):].lower() if "." in base else "")
            shutil.copyfile(f, os.path.join(into, name))
            names.append(name)
    return names


def instructions(argv, cwd):
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                       cwd=cwd, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"Collected : (\d+)", p.stderr)
    if not m:
        sys.exit("callgrind gave no count for %s:\n%s" % (argv[0], p.stderr))
    return int(m.group(1))


def perfile(argv, names, cwd):
    return (instructions(argv + names, cwd) - instructions(argv + names[:1], cwd)) / (len(names) - 1)


def seconds(argv, cwd, runs):
    times = []
    for _ in range(runs + 1):
        start = time.perf_counter()
        subprocess.run(argv, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times[1:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus"))
    parser.add_argument("--copies", type=int, default=12)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--no-time", action="store_true")
    parser.add_argument("--no-instructions", action="store_true")
    args = parser.parse_args()
    files = corpusfiles(args.corpus)
    if not files:
        print("no corpus files in %s: skipped" % args.corpus)
        return
    build = os.path.abspath(args.build)
    shotmeta = os.path.join(build, "shotmeta")
    floor = os.path.join(build, "floor")
    jobs = [
        ("dump", [shotmeta], [floor]),
        ("-T DateTime", [shotmeta, "-T", "DateTime"], [floor]),
        ("-t", [shotmeta, "-t"], [os.path.join(build, "floor_utimensat")]),
    ]
    with tempfile.TemporaryDirectory() as work:
        names = makecopies(files, work, args.copies)
        # Written back and read once, so that every run finds them warm and
        # clean in the page cache.
        os.sync()
        for n in names:
            with open(os.path.join(work, n), "rb") as f:
                f.read()
        print("%d copies of %d corpus files, %d files" % (args.copies, len(files), len(names)))
        print("| job | instructions/file | floor instructions/file | median s | floor s | x floor |")
        print("|---|---:|---:|---:|---:|---:|")
        for job, argv, floorargv in jobs:
            ir = fir = "-"
            if not args.no_instructions and shutil.which("valgrind"):
                ir = "%.0f" % perfile(argv, names, work)
                fir = "%.0f" % perfile(floorargv, names, work)
            s = fs = ratio = "-"
            if not args.no_time:
                # Floor and tool alternate, so that a change in the machine's
                # load touches both alike.
                tool_t, floor_t = [], []
                for _ in range(3):
                    floor_t.append(seconds(floorargv + names, work, args.runs // 3))
                    tool_t.append(seconds(argv + names, work, args.runs // 3))
                st, ft = statistics.median(tool_t), statistics.median(floor_t)
                s, fs, ratio = "%.4f" % st, "%.4f" % ft, "%.2f" % (st / ft)
            print("| %s | %s | %s | %s | %s | %s |" % (job, ir, fir, s, fs, ratio))


if __name__ == "__main__":
    main()
