#!/usr/bin/env python3
"""Prints one table of the module kit's kernels in every form, as ratios of CPU time to
the same C built as a native library:

    peerrow.py BUILD [--bench32 BUILD32] [--node node] [--rounds 3] [--repetitions 3]

BUILD is a benchmark build (preset "bench": Release, no sanitizers); it gives native,
compiled x86-64 and interpreted (tests/modkit/modkit_kernels_bench) and the kernels'
wasm (the translator's input). BUILD32 (preset "bench32") adds compiled IA-32, as a
ratio to the IA-32 native library. The wasm runs in Node's V8 twice: optimised
(TurboFan, --no-liftoff) and baseline only (--liftoff --no-wasm-tier-up).
Every form is timed in each of ROUNDS rounds, one after another, and a cell is the median
of its rounds' ratios: a ratio taken within one round does not see the machine's drift
between rounds. Within a round the benchmark binary interleaves its repetitions.
Run it on an idle machine; a loaded one skews every column."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# The kernels of tests/modkit/kernels_bench.cpp: name, command, size (keep in step).
KERNELS = [("integer", 0, 200000), ("float", 1, 300), ("memory", 2, 40), ("calls", 3, 22),
           ("syscalls", 4, 100000)]
HERE = os.path.dirname(os.path.abspath(__file__))


def bench_medians(build, reps):
    exe = os.path.join(build, "tests", "modkit", "modkit_kernels_bench")
    if not os.path.exists(exe):
        sys.exit("%s is missing: build the benchmarks (cmake --build --preset bench)" % exe)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "runs.json")
        run = subprocess.run([exe, "--benchmark_repetitions=%d" % reps, "--benchmark_report_aggregates_only=true",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_out=" + out, "--benchmark_out_format=json"],
                             capture_output=True, text=True, cwd=tmp)
        if run.returncode != 0:
            sys.exit("%s failed:\n%s%s" % (exe, run.stdout[-2000:], run.stderr[-2000:]))
        with open(out) as f:
            runs = json.load(f)["benchmarks"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    medians, labels = {}, {}
    for r in runs:
        if r.get("aggregate_name", "median") != "median" or r.get("error_occurred"):
            continue
        medians[r["run_name"]] = r["cpu_time"] * scale[r["time_unit"]]
        labels[r["run_name"]] = r.get("label", "")
    return medians, labels


def node_medians(node, flags, wasm, reps):
    args = [node] + flags + [os.path.join(HERE, "peer", "wasm_kernels.cjs"), wasm, str(reps)]
    args += ["%s:%d:%d" % k for k in KERNELS]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        name, seconds, _ = line.split()
        times[name] = float(seconds)
    return times


def median(values):
    values = sorted(values)
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--bench32")
    ap.add_argument("--node", default="node")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--repetitions", type=int, default=3)
    a = ap.parse_args()
    if a.rounds < 1 or a.repetitions < 1:
        sys.exit("--rounds and --repetitions must be at least 1")

    a.build = os.path.abspath(a.build)
    if a.bench32:
        a.bench32 = os.path.abspath(a.bench32)
    wasm = os.path.join(a.build, "tests", "modkit", "modkit-modkit_kernels", "yagame.wasm")
    cols = ["compiled x86-64", "compiled IA-32", "interpreted", "V8 TurboFan", "V8 Liftoff"]
    loads = []
    # ratios[kernel][column] holds one ratio per round; a form that has no time stays empty.
    ratios = {name: {c: [] for c in cols} for name, _, _ in KERNELS}
    interpreted_only = False
    for _ in range(a.rounds):
        loads.append(os.getloadavg()[0])
        b64, labels = bench_medians(a.build, a.repetitions)
        b32 = bench_medians(a.bench32, a.repetitions)[0] if a.bench32 else {}
        turbofan = node_medians(a.node, ["--no-liftoff"], wasm, a.repetitions)
        liftoff = node_medians(a.node, ["--liftoff", "--no-wasm-tier-up"], wasm, a.repetitions)
        interpreted_only |= any("interpreted" in labels.get(k + "/compiled", "") for k, _, _ in KERNELS)
        for name, _, _ in KERNELS:
            native = b64.get(name + "/native", 0)
            native32 = b32.get(name + "/native", 0)
            times = [(b64.get(name + "/compiled"), native), (b32.get(name + "/compiled"), native32),
                     (b64.get(name + "/interpreted"), native), (turbofan.get(name), native),
                     (liftoff.get(name), native)]
            for c, (t, base) in zip(cols, times):
                if t and base:
                    ratios[name][c].append(t / base)

    print("CPU time as a multiple of native C (Release), medians of %d rounds of %d repetitions; "
          "load average %s" % (a.rounds, a.repetitions, ", ".join("%.1f" % x for x in loads)))
    print("%-10s" % "kernel" + "".join("%17s" % c for c in cols))
    for name, _, _ in KERNELS:
        print("%-10s" % name + "".join("%17.2f" % median(ratios[name][c]) if ratios[name][c] else "%17s" % "-"
                                       for c in cols))
    if a.rounds > 1:
        print("spread across rounds (lowest-highest):")
        for name, _, _ in KERNELS:
            print("%-10s" % name + "".join(
                "%17s" % ("%.2f-%.2f" % (min(ratios[name][c]), max(ratios[name][c])) if ratios[name][c] else "-")
                for c in cols))
    if interpreted_only:
        print("note: this build has no compiler; its compiled column is the interpreter")
    return 0


if __name__ == "__main__":
    sys.exit(main())
