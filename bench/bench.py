#!/usr/bin/env python3
"""Times shotmeta against the system-call floor and, where installed, its peers.

Called by bench/run.sh, which builds the programs:
  bench.py BUILD [-n N] [--runs R] [--peers] [--peer-runs R] [--scale]
                 [--corpus [--corpus-dir DIR] [--kind-n K]] [--cold]

Every job runs over all N files in one process.  The files are made by the
test builder, or with --corpus are N copies of the real camera JPEGs, then
K copies of the real files of each other kind (corpus/modern, and where
ffmpeg is installed a phone's MP4 with its moov after the media data),
made at run time in a temporary directory.  Jobs that change the files
(-t, -r) get a fresh set of links to them before each run; the linking is
not timed.  With --cold the page cache is written back and dropped before
each run (root only).  Times come from hyperfine where it is installed,
otherwise from a repeated loop; peak resident memory from one further run
under GNU time.

The floor makes the reads that shotmeta makes: each job is traced once
with strace over one copy of every file, and the ranges that it reads past
the head are handed to the floor (floor -x), which for -t stamps only the
files that shotmeta stamps.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ENV = {"TZ": "GMT0", "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}


def median_seconds(argv, cwd, prepare, runs, work, loop=False):
    # hyperfine takes the command as one argument, which Linux holds to 128 KiB.
    if shutil.which("hyperfine") and not loop and len(" ".join(argv)) < 120000:
        out = os.path.join(work, "hyperfine.json")
        cmd = ["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(runs),
               "--export-json", out, "-i"]
        if prepare:
            cmd += ["--prepare", "sh " + prepare]
        subprocess.run(cmd + [" ".join(argv)], cwd=cwd, env=ENV, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            return json.load(f)["results"][0]["median"]
    times = []
    for _ in range(runs + 1):
        if prepare:
            subprocess.run(["sh", prepare], cwd=cwd, check=True)
        start = time.perf_counter()
        subprocess.run(argv, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times[1:])


def peak_rss_kib(argv, cwd, prepare, work):
    if not os.path.exists("/usr/bin/time"):
        return None
    if prepare:
        subprocess.run(["sh", prepare], cwd=cwd, check=True)
    log = os.path.join(work, "rss")
    subprocess.run(["/usr/bin/time", "-o", log, "-f", "rss %M"] + argv, cwd=cwd, env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(log) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("rss "))


def jobs(build, peers, skip):
    shotmeta = os.path.join(build, "shotmeta")
    table = [
        ("dump", "floor", [os.path.join(build, "floor")], False),
        ("dump", "shotmeta", [shotmeta], False),
        ("-T DateTime", "floor", [os.path.join(build, "floor")], False),
        ("-T DateTime", "shotmeta", [shotmeta, "-T", "DateTime"], False),
        ("-t", "floor+utimensat", [os.path.join(build, "floor_utimensat")], True),
        ("-t", "shotmeta", [shotmeta, "-t"], True),
        ("-r", "floor+rename", [os.path.join(build, "floor_rename")], True),
        ("-r", "shotmeta", [shotmeta, "-r"], True),
        ("-r -f 3", "floor+rename", [os.path.join(build, "floor_rename")], True),
        ("-r -f 3", "shotmeta", [shotmeta, "-r", "-f", "3"], True),
    ]
    if not peers:
        return table
    peer = {
        "jhead": {"dump": ["jhead"], "-t": ["jhead", "-ft"], "-r -f 3": ["jhead", "-n%Y_%m_%d-%H_%M_%S"]},
        "exiv2": {"dump": ["exiv2", "-pe"], "-T DateTime": ["exiv2", "-g", "Exif.Image.DateTime", "-Pv"],
                  "-t": ["exiv2", "-T", "rename"],
                  # -F: a name that is taken gets a suffix; without it exiv2
                  # asks whether to overwrite, and stops.
                  "-r -f 3": ["exiv2", "-F", "-r", "%Y_%m_%d-%H_%M_%S", "rename"]},
        "exiftool": {"dump": ["exiftool", "-EXIF:all"], "-T DateTime": ["exiftool", "-s3", "-DateTime"],
                     "-t": ["exiftool", "-FileModifyDate<DateTime"],
                     "-r -f 3": ["exiftool", "-FileName<DateTime", "-d", "%Y_%m_%d-%H_%M_%S%%-c.%%e"]},
    }
    for tool, commands in peer.items():
        if shutil.which(tool) and tool not in skip:
            for job, argv in commands.items():
                table.append((job, tool, argv, job.startswith("-t") or job.startswith("-r")))
    return table


def makefiles(build, directory, n, *extra, short=False):
    os.mkdir(directory)
    subprocess.run([os.path.join(build, "makefiles"), directory, str(n)] + list(extra), check=True)
    names = sorted(os.listdir(directory))
    if not short:
        return names
    # 100,000 names of 12 characters and their pointers overflow the 2 MiB
    # that Linux gives a command line: number them instead.
    for i, name in enumerate(names):
        os.rename(os.path.join(directory, name), os.path.join(directory, str(i)))
    return [str(i) for i in range(len(names))]


DROP_CACHES = "/proc/sys/vm/drop_caches"


def prepare_script(work, files, fresh, cold):
    """The script run before each timed run: a fresh set of links to the
    files for the jobs that change them (hard links: the pictures' data is
    neither copied nor written again), then with --cold the page cache
    written back and dropped.  None when there is nothing to do."""
    lines = []
    if fresh:
        copy = os.path.join(work, "copy")
        os.makedirs(copy, exist_ok=True)
        lines.append('cd "%s" && find . -mindepth 1 -delete && cp -al "%s"/. .' % (copy, files))
    if cold:
        lines.append("sync && echo 3 > %s" % DROP_CACHES)
    if not lines:
        return None
    script = os.path.join(work, "prepare-%d%d.sh" % (fresh, cold))
    with open(script, "w") as f:
        f.write("set -e\n" + "\n".join(lines) + "\n")
    return script


MODERN = "modern"


def corpusfiles(corpus):
    """The camera JPEGs: every file of the corpus but those of other kinds."""
    found = []
    for root, dirs, names in os.walk(corpus):
        if root == corpus and MODERN in dirs:
            dirs.remove(MODERN)
        found += [os.path.join(root, n) for n in names if not n.startswith("README")]
    return sorted(found)


def extension(path):
    base = os.path.basename(path)
    return base[base.rfind("."):].lower() if "." in base else ""


def corpuscopies(files, directory, n):
    """N copies of the files, one after another in a cycle, each keeping its
    own extension (a name of another kind is refused by -r); with the file
    each copy came from."""
    os.mkdir(directory)
    names = []
    sources = []
    for i in range(n):
        source = files[i % len(files)]
        name = "%05d%s" % (i, extension(source))
        shutil.copyfile(source, os.path.join(directory, name))
        names.append(name)
        sources.append(source)
    return names, sources


OPEN = re.compile(r'^(?:\d+ +)?openat\(AT_FDCWD, "([^"]*)", .*\)\s+= (\d+)$')
PREAD = re.compile(r'^(?:\d+ +)?pread64\((\d+), .*, (\d+), (-?\d+)\)\s+= -?\d+')
PREADV = re.compile(r'^(?:\d+ +)?preadv2\((\d+), \[(.*)\], \d+, (-?\d+)(?:, [A-Z_|0-9]+)?\)\s+= -?\d+')
IOVLEN = re.compile(r"iov_len=(\d+)")
STAMP = re.compile(r'^(?:\d+ +)?utimensat\(AT_FDCWD, "([^"]*)", .*\)\s+= 0$')
# A rename of the file, for the floor of -r: the no-replace rename, or the
# link that stands in for it.
RENAMED = re.compile(r'^(?:\d+ +)?(?:renameat2\(AT_FDCWD, |rename\(|link\()"([^"]*)", .*\)\s+= 0$')


def traced_ranges(argv, files, work):
    """For each file, the ranges (offset, length) that argv reads past its
    head, as strace shows them (every pread but the file's first read), and
    whether argv stamps or renames it: {file: (ranges, stamped)}."""
    trace = os.path.join(work, "trace")
    os.makedirs(trace, exist_ok=True)
    names = []
    for i, f in enumerate(files):
        name = "t%03d%s" % (i, extension(f))
        shutil.copyfile(f, os.path.join(trace, name))
        names.append(name)
    log = os.path.join(work, "strace.log")
    subprocess.run(["strace", "-f", "-qq", "-s", "1", "-e", "trace=openat,pread64,preadv2,utimensat,renameat2,rename,link", "-o", log]
                   + argv + names, cwd=trace, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(trace)
    byname = {n: [] for n in names}
    stamped = set()
    fds = {}
    with open(log) as logf:
        for line in logf:
            m = STAMP.match(line.strip()) or RENAMED.match(line.strip())
            if m:
                stamped.add(m.group(1))
                continue
            m = OPEN.match(line.strip())
            if m and m.group(1) in byname:
                fds[m.group(2)] = [m.group(1), True]
                continue
            m = PREAD.match(line.strip())
            if m:
                fd, length, offset = m.group(1), int(m.group(2)), int(m.group(3))
            else:
                m = PREADV.match(line.strip())
                if not m:
                    continue
                fd, offset = m.group(1), int(m.group(3))
                length = sum(int(n) for n in IOVLEN.findall(m.group(2)))
            if fd not in fds:
                continue
            name, first = fds[fd]
            fds[fd][1] = False
            if not first and offset >= 0:
                byname[name].append((offset, length))
    return {f: (byname[n], n in stamped) for f, n in zip(files, names)}


def ranges_file(work, label, sources, ranges):
    path = os.path.join(work, "ranges-%s" % re.sub(r"[^A-Za-z0-9]+", "_", label))
    with open(path, "w") as f:
        for source in sources:
            reads, stamped = ranges[source]
            f.write(("" if stamped else "-") + " ".join("%d %d" % r for r in reads) + "\n")
    return path


def can_drop_caches():
    try:
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def floor_with_ranges(args, work, label, table, sources):
    """The table with each floor reading what shotmeta reads for its job."""
    distinct = sorted(set(sources))
    shotmeta = {job: argv for job, tool, argv, _ in table if tool == "shotmeta"}
    out = []
    for job, tool, argv, changes in table:
        if tool.startswith("floor"):
            ranges = traced_ranges(shotmeta[job], distinct, work)
            argv = argv + ["-x", ranges_file(work, label + job, sources, ranges)]
        out.append((job, tool, argv, changes))
    return out


def time_rows(args, work, files, names, table):
    rows = []
    for job, tool, argv, changes in table:
        cwd = os.path.join(work, "copy") if changes else files
        prepare = prepare_script(work, files, changes, args.cold)
        runs = args.runs if tool in ("shotmeta",) or tool.startswith("floor") else args.peer_runs
        seconds = median_seconds(argv + names, cwd, prepare, runs, work)
        rss = peak_rss_kib(argv + names, cwd, prepare, work)
        rows.append((job, tool, seconds, rss))
    return rows


def conditions(args):
    return "%s, %s" % ("page cache dropped before each run" if args.cold else "warm page cache",
                       "hyperfine" if shutil.which("hyperfine") else "repeated loop")


def run_table(args, work):
    files = os.path.join(work, "files")
    table = jobs(args.build, args.peers, args.skip)
    if args.corpus:
        jpegs = corpusfiles(args.corpus_dir)
        names, sources = corpuscopies(jpegs, files, args.n)
        what = "%d copies of the %d files of the camera corpus" % (args.n, len(jpegs))
        # The default names of -r count through the names of each day:
        # copies of the same shots measure only that search.
        table = [row for row in table if row[0] != "-r"]
        table = floor_with_ranges(args, work, "jpeg", table, sources)
    else:
        names = makefiles(args.build, files, args.n)
        what = "%d files" % args.n
        table = floor_with_ranges(args, work, "made", table, [os.path.join(files, n) for n in names])
    rows = time_rows(args, work, files, names, table)
    floors = {job: seconds for job, tool, seconds, _ in rows if tool.startswith("floor")}
    print("\n%s, %s\n" % (what, conditions(args)))
    print("| job | tool | median s | files/s | x floor | peak RSS KiB |")
    print("|---|---|---:|---:|---:|---:|")
    for job, tool, seconds, rss in rows:
        print("| %s | %s | %.4f | %.0f | %.2f | %s |"
              % (job, tool, seconds, args.n / seconds, seconds / floors[job], rss if rss else "-"))
    shutil.rmtree(files)
    shutil.rmtree(os.path.join(work, "copy"), ignore_errors=True)


# The kinds of the other real files, grouped by how they are read: the
# TIFF family (raw files that are a TIFF block, or hold one at an offset
# of their own), Fujifilm's header before a JPEG, the ISO base media
# readers (CR3's boxes, HEIF's items, movies' headers), and the chunks of
# PNG and RIFF.  GIF and WAV hold no camera block: they show what a file
# costs that is only looked at.
KINDS = [
    ("TIFF-family raw", (".cr2", ".dng", ".tif", ".nef", ".rw2", ".iiq", ".mrw")),
    ("RAF", (".raf",)),
    ("CR3", (".cr3",)),
    ("HEIF/AVIF", (".heic", ".avif")),
    ("PNG", (".png",)),
    ("WebP", (".webp",)),
    ("JPEG XL", (".jxl",)),
    ("MP4/MOV", (".mov", ".mp4")),
    ("AVI", (".avi",)),
    ("no camera block", (".gif", ".wav")),
]


def phone_movie(work):
    """A phone's MP4 made by ffmpeg, with Apple's creation date, make and
    model, and the moov box after the media data as cameras write it: the
    walk to it reads box headers past the head.  None without ffmpeg."""
    if not shutil.which("ffmpeg"):
        return None
    path = os.path.join(work, "phone.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=10",
                    "-c:v", "libx264", "-metadata", "creation_time=2024-05-01T10:20:30Z",
                    "-metadata", "com.apple.quicktime.creationdate=2024-05-01T12:20:30+0200",
                    "-metadata", "com.apple.quicktime.make=Apple",
                    "-metadata", "com.apple.quicktime.model=iPhone 12",
                    "-movflags", "use_metadata_tags", path], check=True)
    return path


def run_kinds(args, work):
    modern = os.path.join(args.corpus_dir, MODERN)
    found = sorted(os.path.join(modern, n) for n in os.listdir(modern)
                   if not n.startswith("README")) if os.path.isdir(modern) else []
    if not found:
        print("\nfiles of other kinds not found at %s: their benchmark is skipped" % modern)
        return
    movie = phone_movie(work)
    if movie:
        found.append(movie)
    shotmeta = os.path.join(args.build, "shotmeta")
    table = [
        ("-T DateTime", "floor", [os.path.join(args.build, "floor")], False),
        ("-T DateTime", "shotmeta", [shotmeta, "-T", "DateTime"], False),
        ("-t", "floor+utimensat", [os.path.join(args.build, "floor_utimensat")], True),
        ("-t", "shotmeta", [shotmeta, "-t"], True),
    ]
    if args.peers and shutil.which("exiv2") and "exiv2" not in args.skip:
        table += [("-T DateTime", "exiv2", ["exiv2", "-g", "Exif.Image.DateTime", "-Pv"], False),
                  ("-t", "exiv2", ["exiv2", "-T", "rename"], True)]
    print("\nEach kind: %d copies of its real files, %s; reads past the head per file as shotmeta "
          "makes them and the floor repeats them\n" % (args.kind_n, conditions(args)))
    print("| kind (files) | job | floor s | shotmeta s | x floor | reads past head | exiv2 s | exiv2 / shotmeta |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for kind, extensions in KINDS:
        mine = [f for f in found if extension(f) in extensions]
        if not mine:
            continue
        files = os.path.join(work, "files")
        names, sources = corpuscopies(mine, files, args.kind_n)
        kindtable = floor_with_ranges(args, work, kind, table, sources)
        further = {}
        for job, tool, argv, _ in kindtable:
            if tool.startswith("floor"):
                with open(argv[-1]) as f:
                    further[job] = sum(len(l.lstrip("-").split()) // 2 for l in f) / len(names)
        rows = time_rows(args, work, files, names, kindtable)
        seconds = {(job, tool): s for job, tool, s, _ in rows}
        for job in ("-T DateTime", "-t"):
            floor = seconds[(job, "floor" if job != "-t" else "floor+utimensat")]
            mine_s = seconds[(job, "shotmeta")]
            peer = seconds.get((job, "exiv2"))
            print("| %s (%d) | %s | %.4f | %.4f | %.2f | %.2f | %s | %s |"
                  % (kind, len(mine), job, floor, mine_s, mine_s / floor, further[job],
                     "%.4f" % peer if peer else "-", "%.0f" % (peer / mine_s) if peer else "-"))
        shutil.rmtree(files)
        shutil.rmtree(os.path.join(work, "copy"), ignore_errors=True)


def run_scale(args, work):
    # A run's fixed cost (starting the process) is measured with no files
    # and taken off, so that what remains is the cost of the files.
    shotmeta = os.path.join(args.build, "shotmeta")
    floorbin = os.path.join(args.build, "floor")
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    floorstart = median_seconds([floorbin], empty, None, args.runs, work, True)
    start = median_seconds([shotmeta, "-h"], empty, None, args.runs, work, True)
    print("\nHow cost grows: microseconds per file, median of a repeated loop, less the start of the "
          "process (floor %.2f ms, shotmeta %.2f ms)\n" % (floorstart * 1e3, start * 1e3))
    print("| N | floor | dump | x floor | -T DateTime | x floor |")
    print("|---:|---:|---:|---:|---:|---:|")
    for n in (1000, 10000, 100000):
        files = os.path.join(work, "scale%d" % n)
        names = makefiles(args.build, files, n, short=True)
        floor = median_seconds([floorbin] + names, files, None, args.runs, work, True) - floorstart
        dump = median_seconds([shotmeta] + names, files, None, args.runs, work, True) - start
        tag = median_seconds([shotmeta, "-T", "DateTime"] + names, files, None, args.runs, work, True) - start
        us = 1e6 / n
        print("| %d | %.2f | %.2f | %.2f | %.2f | %.2f |"
              % (n, floor * us, dump * us, dump / floor, tag * us, tag / floor))
        shutil.rmtree(files)
    # The default names of 999 shots of one day: the k-th file tries k names.
    shutil.rmtree(os.path.join(work, "copy"), ignore_errors=True)
    files = os.path.join(work, "oneday")
    names = makefiles(args.build, files, 999, "60", "exif")
    script = os.path.join(work, "oneday.sh")
    os.makedirs(os.path.join(work, "copy"), exist_ok=True)
    with open(script, "w") as f:
        f.write('cd "%s" && find . -mindepth 1 -delete && cp -p "%s"/* .\n' % (os.path.join(work, "copy"), files))
    cwd = os.path.join(work, "copy")
    search = median_seconds([shotmeta, "-r"] + names, cwd, script, args.runs, work, True)
    direct = median_seconds([shotmeta, "-r", "-f", "3"] + names, cwd, script, args.runs, work, True)
    print("\n-r over 999 shots of one day: default names %.4f s (499,500 name tests), "
          "-f 3 (one test each) %.4f s; the search costs %.1f us per file"
          % (search, direct, (search - direct) * 1e6 / 999))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-n", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--peer-runs", type=int, default=3)
    parser.add_argument("--peers", action="store_true")
    parser.add_argument("--skip", action="append", default=[], help="leave out this peer")
    parser.add_argument("--scale", action="store_true")
    parser.add_argument("--corpus", action="store_true", help="copies of the real camera files")
    parser.add_argument("--corpus-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "..", "..", "shared", "corpus"))
    parser.add_argument("--kind-n", type=int, default=8000, help="copies of each other kind with --corpus")
    parser.add_argument("--cold", action="store_true", help="drop the page cache before each run (root)")
    args = parser.parse_args()
    args.corpus_dir = os.path.normpath(args.corpus_dir)
    if args.corpus and not corpusfiles(args.corpus_dir):
        print("camera corpus not found at %s: the corpus benchmark is skipped" % args.corpus_dir)
        return
    if args.cold and not can_drop_caches():
        print("cannot write %s (it takes root): the cold-cache benchmark is skipped" % DROP_CACHES)
        return
    with tempfile.TemporaryDirectory() as work:
        run_table(args, work)
        if args.corpus:
            run_kinds(args, work)
        if args.scale:
            run_scale(args, work)


if __name__ == "__main__":
    main()
