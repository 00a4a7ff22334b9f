#!/usr/bin/env python3
"""Where the road's own code spends sampled processor time.

Runs qdecode of a build folder RUNS times on one processor under `perf record -e cpu-clock`
(a software clock: no hardware counters needed), then prints the share of the samples that fall
in the project's five binaries (plug-in, wrapper, platform, host, qdecode), how many of those sit
on the instruction right after an atomic one (lock-prefixed, or xchg with memory) or after rdtsc,
the most sampled functions and the most sampled such sites.

    bench/sample_sites.py build/bench /tmp/perf-media/vorbis_600s.ogg --runs 4 --pin 5

A sample lands on the instruction after the one that stalled, so the atomic and rdtsc lines say
how much time waits at those instructions. That time is not all theirs to lose: an atomic waits
for the stores before it, and when it goes the wait moves to whatever waits next. Perf needs the
binaries where they were built (it takes copies under /tmp/perf-* for code it cannot name).
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

BINARIES = {
    "libmfplatform.so.0.9.0": "lib/libmfplatform.so.0.9.0",
    "libquorlen_mf.so": "lib/quorlen/plugins/libquorlen_mf.so",
    "libquorlen_host.so.0.9.0": "lib/libquorlen_host.so.0.9.0",
    "libmfwrapper.so.0.9.0": "lib/libmfwrapper.so.0.9.0",
    "qdecode": "bin/qdecode",
}


def run(command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def previous_instructions(path):
    """For each instruction address of the binary, the text of the instruction before it."""
    before = {}
    previous = None
    for line in run(["objdump", "-d", "--no-show-raw-insn", path]).splitlines():
        match = re.match(r"\s+([0-9a-f]+):\s+(\S+)(.*)$", line)
        if match:
            before[int(match.group(1), 16)] = previous
            previous = (match.group(2) + match.group(3)).strip()
    return before


def symbol_addresses(path):
    addresses = {}
    for line in run(["nm", path]).splitlines():
        fields = line.split()
        if len(fields) == 3:
            addresses[fields[2]] = int(fields[0], 16)
    return addresses


def kind(instruction):
    """'atomic', 'rdtsc' or None for the instruction a sample's stall is charged to."""
    if not instruction:
        return None
    op = instruction.split()[0]
    if op == "lock" or (op == "xchg" and "(" in instruction):
        return "atomic"
    if op == "rdtsc":
        return "rdtsc"
    return None


def demangle(names):
    out = run(["c++filt"] + list(names)) if names else ""
    return dict(zip(names, out.splitlines()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="a build folder with bin/qdecode and the libraries")
    parser.add_argument("stream", help="the media file qdecode decodes (--format null --quiet)")
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--pin", type=int, default=0, help="processor to run on")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()

    build = os.path.realpath(args.build)
    before = {}
    symbols = {}
    for name, relative in BINARIES.items():
        path = os.path.join(build, relative)
        if not os.path.exists(path):
            sys.exit(f"{path}: no such file")
        before[name] = previous_instructions(path)
        symbols[name] = symbol_addresses(path)

    samples = collections.Counter()
    functions = collections.Counter()
    sites = collections.Counter()
    total = ours = 0
    with tempfile.TemporaryDirectory(dir=build) as folder:
        for index in range(args.runs):
            data = os.path.join(folder, f"run{index}.data")
            subprocess.run(["taskset", "-c", str(args.pin), "perf", "record", "-q", "-F", "20000",
                            "-e", "cpu-clock", "-o", data, os.path.join(build, "bin/qdecode"),
                            args.stream, "--format", "null", "--quiet"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            script = run(["perf", "script", "--no-demangle", "-i", data, "-F", "ip,sym,symoff,dso"])
            for line in script.splitlines():
                total += 1
                match = re.match(r"\s*[0-9a-f]+\s+(\S+)\+0x([0-9a-f]+)\s+\((.*)\)", line)
                if not match:
                    continue
                symbol, offset = match.group(1), int(match.group(2), 16)
                binary = os.path.basename(match.group(3))
                if binary not in before:
                    continue
                ours += 1
                functions[(binary, symbol)] += 1
                start = symbols[binary].get(symbol)
                instruction = before[binary].get(start + offset) if start is not None else None
                what = kind(instruction)
                samples[what or "other"] += 1
                if what:
                    sites[(binary, symbol, start + offset, instruction)] += 1

    if ours == 0:
        sys.exit("no samples in the project's binaries (were they built with symbols?)")
    names = demangle(sorted({s for _, s in functions} | {s for _, s, _, _ in sites}))
    print(f"samples: {total}, in the five binaries {ours} ({100 * ours / total:.2f} %)")
    for what in ("atomic", "rdtsc", "other"):
        label = {"atomic": "after an atomic", "rdtsc": "after rdtsc", "other": "elsewhere"}[what]
        print(f"  {label:16s} {samples[what]:6d} ({100 * samples[what] / ours:4.1f} % of theirs)")
    print("most sampled functions:")
    for (binary, symbol), count in functions.most_common(args.top):
        print(f"  {count:6d}  {binary[:18]:18s} {names[symbol][:110]}")
    print("most sampled atomic and rdtsc sites:")
    for (binary, symbol, address, instruction), count in sites.most_common(args.top):
        print(f"  {count:6d}  {binary[:18]:18s} {address:#8x} {instruction[:40]:40s} "
              f"{names[symbol][:80]}")


if __name__ == "__main__":
    main()
