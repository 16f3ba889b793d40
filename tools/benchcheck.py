#!/usr/bin/env python3
"""Runs every benchmark program of a bench build the way a user would: from a folder
outside the build, without the test environment, with no flags, with repetitions and
aggregates only, and with a filter that selects one benchmark. Each run must either
print its ratio lines or fail with a message and a non-zero exit; a crash, a silent
success without a ratio, or a ratio from a run that left one side out is a fault.

    tools/benchcheck.py build/bench [program ...] [--quick]

--quick passes a short minimum time (the figures then mean little; the check does not).
"""
import os
import re
import subprocess
import sys
import tempfile

# A figure is a line with a decimal number that the program prints after the
# reporter's last row; what the engine prints while the benchmarks run comes before.
FIGURE = re.compile(r"[0-9]\.[0-9]")
ROW = re.compile(r"^\S+\s+(-?[0-9.e+-]+|-?nan) (ns|us|ms|s|%)\s+(-?[0-9.e+-]+|-?nan) (ns|us|ms|s|%)\s+[0-9]+")
HEADER = re.compile(r"^Benchmark\s+Time\s+CPU\s+Iterations")
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_/:.<>,=-]*$")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")


def figures(out):
    lines = [COLOUR.sub("", l).strip() for l in out.splitlines()]
    last = max([i for i, l in enumerate(lines) if ROW.match(l) or HEADER.match(l)], default=-1)
    return [l for l in lines[last + 1:] if FIGURE.search(l)]


def programs(build):
    found = []
    for root, _, files in os.walk(os.path.join(build, "tests")):
        for f in files:
            path = os.path.join(root, f)
            if f.endswith("_bench") and os.access(path, os.X_OK):
                found.append(path)
    return sorted(found)


def run(program, flags, cwd, env, timeout):
    try:
        p = subprocess.run([program] + flags, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "", "timed out"
    return p.returncode, p.stdout, p.stderr


def first_benchmark(program, cwd, env):
    rc, out, _ = run(program, ["--benchmark_list_tests"], cwd, env, 300)
    lines = [COLOUR.sub("", l).strip() for l in out.splitlines()] if rc == 0 else []
    names = [l for l in lines if NAME.match(l)]
    return names[0] if names else None


def verdict(rc, out, err, needs_ratio):
    if rc is None:
        return "FAULT (timed out)"
    if rc < 0:
        return "FAULT (signal %d)" % -rc
    ratios = figures(out)
    if rc != 0:
        message = COLOUR.sub("", (err.strip().splitlines() or out.strip().splitlines() or [""])[-1])
        if ratios:
            return "FAULT (failed but printed %s)" % ratios[0]
        return "failed: %s" % message[:100] if message else "FAULT (failed silently)"
    if needs_ratio and not ratios:
        return "FAULT (exit 0 without a ratio)"
    if not needs_ratio and ratios:
        return "FAULT (ratio from one side: %s)" % ratios[0]
    return "ok " + "; ".join(ratios) if ratios else "ok (no ratio: one benchmark ran)"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    if not args:
        print(__doc__)
        return 2
    build = os.path.abspath(args[0])
    chosen = programs(build)
    if args[1:]:
        chosen = [p for p in chosen if os.path.basename(p) in args[1:]]
    if not chosen:
        print("benchcheck: no benchmark programs under %s/tests" % build)
        return 2
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORN_")}
    base = ["--benchmark_min_time=0.01"] if quick else []
    faults = 0
    with tempfile.TemporaryDirectory(prefix="benchcheck-") as cwd:
        for program in chosen:
            name = os.path.basename(program)
            one = first_benchmark(program, cwd, env)
            cases = [("no flags", base, True),
                     ("repetitions", base + ["--benchmark_repetitions=5", "--benchmark_report_aggregates_only"], True)]
            if one:
                cases.append(("filter " + one, base + ["--benchmark_filter=^%s$" % re.escape(one)], False))
            else:
                print("%s: FAULT (lists no benchmarks)" % name)
                faults += 1
            for label, flags, needs_ratio in cases:
                rc, out, err = run(program, flags, cwd, env, 1800)
                v = verdict(rc, out, err, needs_ratio)
                faults += v.startswith("FAULT")
                print("%s [%s]: %s" % (name, label, v), flush=True)
    print("benchcheck: %d fault(s)" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
