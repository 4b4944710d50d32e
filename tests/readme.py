#!/usr/bin/env python3
"""Keeps the README honest: every command in it is run.

  readme.py shell FILE              print the commands of the ```sh blocks
                                    of FILE (README.md, CONTRIBUTING.md),
                                    for .ci/run to run one after the other
  readme.py examples README BINDIR  run the examples of its ```console
                                    blocks and compare their output

Commands in indented blocks are shown, not run: those that need a memory
card, another platform or a long time.

An example block holds lines "$ command" each followed by the lines that
the command prints (standard output and standard error together).  Each
block runs in a fresh directory that holds a copy of examples/, with
BINDIR first on PATH and TZ unset unless the command sets it.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def blocks(readme, kind):
    text = open(readme).read()
    return [b.group(1).splitlines() for b in re.finditer(r"^```%s\n(.*?)^```" % kind, text, re.S | re.M)]


def shell(readme):
    for block in blocks(readme, "sh"):
        for line in block:
            if line.strip() and not line.lstrip().startswith("#"):
                print(line)


def examples(readme, bindir):
    top = os.path.dirname(os.path.abspath(readme))
    env = {"PATH": os.path.abspath(bindir) + ":/usr/bin:/bin", "LC_ALL": "C"}
    failures = 0
    count = 0
    for block in blocks(readme, "console"):
        with tempfile.TemporaryDirectory() as work:
            shutil.copytree(os.path.join(top, "examples"), os.path.join(work, "examples"))
            steps = []
            for line in block:
                if line.startswith("$ "):
                    steps.append((line[2:], []))
                elif steps:
                    steps[-1][1].append(line)
            for command, expected in steps:
                count += 1
                out = subprocess.run(["sh", "-c", command], cwd=work, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True).stdout
                if out.splitlines() != expected:
                    failures += 1
                    print("README example differs: $ %s\n--- README\n%s\n--- actual\n%s"
                          % (command, "\n".join(expected), out))
    print("%d README examples run, %d differ" % (count, failures))
    return 1 if failures or count == 0 else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "shell":
        shell(sys.argv[2])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "examples":
        return examples(sys.argv[2], sys.argv[3])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
