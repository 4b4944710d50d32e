#!/usr/bin/env python3
"""Checks that the modules of src/ include only their own layer or lower
ones, and that no includes go round in a circle.

  scripts/includecheck.py [REPO]      (default: the checkout it lies in)

The layers are the numbered list under "## The layers" in ARCHITECTURE.md,
lowest first, each item naming its modules in backquotes.  A module is
src/NAME.hpp with its .cpp; a .cpp of a platform's or a build's choice
(os_posix.cpp, warmheads_none.cpp) belongs to the header before its first
underscore.  What a module includes is every `#include "x.hpp"` of its
files that names a header in src/ (platform.hpp is the build's).  Exits 1
with a line for each fault: a module with no layer, one named twice or not
found, an include of a higher layer, a cycle.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)\.hpp"', re.M)


def readlayers(architecture):
    """The layers as a list of sets of module names, lowest first."""
    items = []
    inside = False
    with open(architecture, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                inside = line.strip() == "## The layers"
            elif inside and re.match(r"\d+\. ", line):
                items.append(line)
            elif inside and items and line.startswith("   "):
                items[-1] += line  # the item goes on
    # The modules are named before the colon that starts the layer's
    # description.
    return [set(re.findall(r"`([a-z0-9]+)`", item.split(":")[0])) for item in items]


def modulesof(src):
    """module -> the files of src/ that are part of it."""
    headers = {n[:-4] for n in os.listdir(src) if n.endswith(".hpp")}
    modules = {}
    for name in sorted(os.listdir(src)):
        stem, ext = os.path.splitext(name)
        if ext not in (".cpp", ".hpp"):
            continue
        module = stem if stem in headers else stem.split("_")[0]
        modules.setdefault(module, []).append(os.path.join(src, name))
    return modules, headers


def includesof(files, headers, own):
    found = set()
    for path in files:
        with open(path, encoding="utf-8") as f:
            found |= {h for h in INCLUDE.findall(f.read()) if h in headers and h != own}
    return found


def cycles(graph):
    """The cycles that a depth-first walk meets, each as a list of modules."""
    found = []
    state = {}  # 1: on the walk's path, 2: done

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                found.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, path)
        path.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def main():
    repo = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(repo, "src")
    layers = readlayers(os.path.join(repo, "ARCHITECTURE.md"))
    faults = []
    if not layers:
        faults.append('ARCHITECTURE.md: no numbered list of layers under "## The layers"')
    layerof = {}
    for i, names in enumerate(layers, 1):
        for m in sorted(names):
            if m in layerof:
                faults.append("ARCHITECTURE.md: %s is in layers %d and %d" % (m, layerof[m], i))
            layerof[m] = i
    modules, headers = modulesof(src)
    for m in sorted(set(layerof) - set(modules)):
        faults.append("ARCHITECTURE.md: layer %d names %s, which src/ does not hold" % (layerof[m], m))
    graph = {}
    for m, files in sorted(modules.items()):
        graph[m] = includesof(files, headers, m)
        if m not in layerof:
            faults.append("src/%s: a module that no layer of ARCHITECTURE.md names: add it to one" % m)
    for m in sorted(graph):
        for h in sorted(graph[m]):
            if m in layerof and h in layerof and layerof[h] > layerof[m]:
                faults.append("src/%s (layer %d) includes %s.hpp, of the higher layer %d"
                              % (m, layerof[m], h, layerof[h]))
    for c in cycles(graph):
        faults.append("a cycle of includes: " + " -> ".join(c))
    for f in faults:
        print(f)
    if faults:
        return 1
    print("includes: %d modules in %d layers, none includes a higher layer, no cycle" % (len(modules), len(layers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
