#!/usr/bin/env python3
"""Writes a module kind's system-call header from its numbering table (syscalls/KIND.def).
The header declares every call for both forms of a module: as wasm imports (the translator
turns them into system calls by number) or, for a native library, as small functions that
pass the call through the variadic entry the engine hands to dllEntry."""
import re
import sys


def parse(path):
    calls = []
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        if not line or line.startswith("trap "):
            continue
        m = re.match(r"(\d+)\s+(.+?)\s*\b(\w+)\s*\((.*)\)$", line)
        if not m:
            raise SystemExit("%s: bad line: %s" % (path, line))
        number, ret, name, params = int(m.group(1)), m.group(2).strip(), m.group(3), m.group(4).strip()
        plist = [] if params in ("", "void") else [p.strip() for p in params.split(",")]
        calls.append((number, ret, name, plist))
    return calls


def param_name(p):
    return re.findall(r"\w+", p)[-1]


def main():
    kind, src, out = sys.argv[1], sys.argv[2], sys.argv[3]
    calls = parse(src)
    g = ["/* Generated from %s: system calls of %s modules. */" % (src.split("/")[-1], kind),
         "#pragma once", "#include \"modkit.h\"", ""]
    for number, ret, name, plist in calls:
        g.append("#define %s_SYSCALL_%s %d" % (kind.upper(), name.upper(), number))
    g += ["", "#ifdef MODKIT_WASM"]
    for number, ret, name, plist in calls:
        g.append("%s %s(%s);" % (ret, name, ", ".join(plist) or "void"))
    g += ["#else"]
    for number, ret, name, plist in calls:
        args = ["(modkit_word)%d" % number]
        for p in plist:
            n = param_name(p)
            if re.match(r"float\b", p) and "*" not in p:
                args.append("modkit_pass_float(%s)" % n)
            else:
                args.append("(modkit_word)%s" % n)
        call = "modkit_syscall(%s)" % ", ".join(args)
        body = {"void": "%s;" % call,
                "float": "return modkit_take_float(%s);" % call}.get(ret, "return (%s)%s;" % (ret, call))
        g.append("static inline %s %s(%s) { %s }" % (ret, name, ", ".join(plist) or "void", body))
    g += ["#endif", ""]
    open(out, "w").write("\n".join(g))


if __name__ == "__main__":
    main()
