#!/usr/bin/env python3
"""Checks the engine's libraries against the allowed graph in layers.txt.

Two things are checked, for the libraries this build has:
- link lines: every engine library a library links (its CMake link line) is one
  the graph lets it link;
- includes: every quoted #include of an engine file (the library's sources and the
  headers it owns) names a header of the same library, or a public header of a
  library the graph lets it reach (directly or through the libraries below).
Every engine header must have one owner in the graph, so a new header is placed
on purpose.

usage: check_layers.py <layers.txt> <manifest> <source dir> <platform dir>
The manifest (written by CMake) has one line per library:
  <library>|<source dir>|<sources ;-list>|<link libraries ;-list>
"""
import os
import re
import sys

ENGINE_DIRS = ("core", "filesystem", "net", "vm", "collision", "botlib", "sound", "server",
               "renderer", "client", "platform")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_graph(path):
    allowed, headers, public, friends = {}, {}, set(), {}
    logical = []
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line:
                continue
            if raw[0] in " \t" and logical:
                logical[-1][1] += " " + line.strip()
            else:
                logical.append([number, line.strip()])
    problems = []
    for number, line in logical:
        head, _, rest = line.partition(":")
        words = head.split()
        items = rest.split()
        if len(words) == 1:
            allowed[words[0]] = set(items)
        elif len(words) >= 2 and words[0] in ("public", "private") and (words[0] == "private" or len(words) == 2):
            for h in items:
                if h in headers:
                    problems.append(f"layers.txt:{number}: {h} has two owners")
                headers[h] = words[1]
                friends[h] = set(words[2:])
                if words[0] == "public":
                    public.add(h)
        else:
            problems.append(f"layers.txt:{number}: cannot read this line")
    for lib, below in allowed.items():
        for b in below:
            if b not in allowed:
                problems.append(f"layers.txt: {lib} names {b}, which has no line of its own")
    for h, owner in headers.items():
        if owner not in allowed:
            problems.append(f"layers.txt: {h} belongs to {owner}, which has no line of its own")
    for h, names in friends.items():
        for n in names:
            if n not in allowed:
                problems.append(f"layers.txt: {h} is shared with {n}, which has no line of its own")
    return allowed, headers, public, friends, problems


def closure(allowed, lib):
    seen, todo = set(), list(allowed.get(lib, ()))
    while todo:
        b = todo.pop()
        if b not in seen:
            seen.add(b)
            todo.extend(allowed.get(b, ()))
    seen.discard(lib)
    return seen


def link_names(entry):
    # Strips the generator expressions CMake leaves on a link line.
    names = re.findall(r"vorn_[A-Za-z0-9_]+", entry)
    return names


def main():
    graph_path, manifest_path, source_dir, platform_dir = sys.argv[1:5]
    source_dir = os.path.realpath(source_dir)
    allowed, headers, public, friends, problems = read_graph(graph_path)

    libs = {}
    with open(manifest_path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            lib, lib_dir, sources, links = line.split("|")
            files = []
            for s in sources.split(";"):
                if not s or s.startswith("$<"):
                    continue
                p = os.path.realpath(os.path.join(lib_dir, s))
                files.append(os.path.relpath(p, source_dir))
            libs[lib] = (files, [n for entry in links.split(";") for n in link_names(entry)])

    # Every header on disk has an owner.
    for d in ENGINE_DIRS:
        for root, _, names in os.walk(os.path.join(source_dir, d)):
            for n in names:
                if n.endswith(".h"):
                    rel = os.path.relpath(os.path.join(root, n), source_dir)
                    if rel not in headers:
                        problems.append(f"{rel}: no owner in layers.txt")
    for h in headers:
        if not os.path.exists(os.path.join(source_dir, h)):
            problems.append(f"layers.txt: {h} does not exist")

    # Link lines.
    for lib, (_, links) in sorted(libs.items()):
        if lib not in allowed:
            problems.append(f"{lib}: no line in layers.txt")
            continue
        for b in links:
            if b != lib and b not in allowed[lib]:
                problems.append(f"{lib} links {b}, which layers.txt does not let it link")

    # Includes.
    def resolve(including, name):
        for base in (os.path.dirname(including), "", platform_dir):
            rel = os.path.normpath(os.path.join(base, name))
            if os.path.exists(os.path.join(source_dir, rel)):
                return rel
        return None

    for lib, (files, _) in sorted(libs.items()):
        if lib not in allowed:
            continue
        reach = closure(allowed, lib)
        own_headers = [h for h, o in headers.items() if o == lib]
        for rel in sorted(set(files + own_headers)):
            if not rel.endswith((".cpp", ".c", ".h")) or rel.startswith(("build", "tests", "tools")):
                continue
            if not os.path.exists(os.path.join(source_dir, rel)):
                continue
            with open(os.path.join(source_dir, rel), errors="replace") as f:
                for number, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if not m:
                        continue
                    target = resolve(rel, m.group(1))
                    if target is None or target.split(os.sep)[0] not in ENGINE_DIRS:
                        continue
                    owner = headers.get(target)
                    if owner is None or owner == lib or lib in friends[target]:
                        continue
                    if owner not in reach:
                        problems.append(f"{rel}:{number}: {lib} includes {target} of {owner}, "
                                        f"which layers.txt does not let it reach")
                    elif target not in public:
                        problems.append(f"{rel}:{number}: {lib} includes {target}, a private header of {owner}")

    for p in problems:
        print(p)
    print(f"layering: {len(libs)} libraries checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
