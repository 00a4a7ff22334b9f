#!/usr/bin/env python3
"""Processor time of two whole processes, side by side.

Runs command A and command B in adjacent pairs (random order within a pair, after warm-up pairs
that are not counted), takes each child's user + system time from the rusage os.wait4 returns,
and prints the median of the per-pair ratios A/B with their quartiles and extremes, the medians
of each side's processor, user, system and wall time and of its peak resident set (only where
it is above the script's own, which a child's peak includes until its exec).

    bench/compare_processes.py -n 21 --pin 5 -- build/bench/bin/qdecode aac_600s.aac \\
        --format null --quiet -- build/bench/bin/DirectDecode --audio aac_600s.aac

The children's output goes to /dev/null (--show keeps it). A child that fails ends the run with
its exit status. --self-check times `true` against `true` and checks what the run reports.
"""

import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import time


def quantile(sorted_values, q):
    """The q-quantile of sorted values, linearly interpolated."""
    position = q * (len(sorted_values) - 1)
    below = int(position)
    above = min(below + 1, len(sorted_values) - 1)
    return sorted_values[below] + (sorted_values[above] - sorted_values[below]) * (position - below)


class ChildFailed(Exception):
    pass


def run_once(command, show):
    """One run of command: (user + system seconds, user, system, wall seconds, peak KiB)."""
    output = None if show else subprocess.DEVNULL
    start = time.perf_counter()
    try:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=output)
    except OSError as error:
        raise ChildFailed(f"cannot run {command[0]}: {error.strerror}") from error
    # wait4 rather than Popen.wait: its rusage is this child's alone.
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise ChildFailed(f"{' '.join(command)} ended with status {child.returncode}")
    return (usage.ru_utime + usage.ru_stime, usage.ru_utime, usage.ru_stime, wall,
            usage.ru_maxrss)


def compare(a, b, pairs, warmup, show=False, seed=None):
    """Runs the pairs; returns the figures as a dictionary."""
    rng = random.Random(seed)
    runs = {"A": [], "B": []}
    ratios = []
    for i in range(warmup + pairs):
        order = ["A", "B"] if rng.random() < 0.5 else ["B", "A"]
        result = {}
        for side in order:
            result[side] = run_once(a if side == "A" else b, show)
        if i < warmup:
            continue
        runs["A"].append(result["A"])
        runs["B"].append(result["B"])
        # A process that ran for less than the clock's tick reports 0: no ratio for that pair.
        if result["B"][0] > 0:
            ratios.append(result["A"][0] / result["B"][0])
    figures = {"pairs": pairs, "warmup": warmup, "ratios": sorted(ratios)}
    for side, values in runs.items():
        figures[side] = {
            "cpu": statistics.median(v[0] for v in values),
            "user": statistics.median(v[1] for v in values),
            "system": statistics.median(v[2] for v in values),
            "wall": statistics.median(v[3] for v in values),
            "peak_mib": statistics.median(v[4] for v in values) / 1024,
        }
    walls = [a_run[3] / b_run[3] for a_run, b_run in zip(runs["A"], runs["B"]) if b_run[3] > 0]
    figures["wall_ratio"] = statistics.median(walls) if walls else None
    return figures


def report(figures, a, b, pin):
    out = sys.stdout
    where = f"pinned to processor {pin}" if pin is not None else "not pinned"
    print(f"A: {' '.join(a)}", file=out)
    print(f"B: {' '.join(b)}", file=out)
    print(f"{figures['pairs']} pairs after {figures['warmup']} warm-up pairs, random order within "
          f"a pair, {where}; processor time = user + system of each child (wait4 rusage)",
          file=out)
    for side in ("A", "B"):
        s = figures[side]
        print(f"{side}: cpu {s['cpu']:.4f} s (user {s['user']:.4f}, system {s['system']:.4f}), "
              f"wall {s['wall']:.4f} s, peak {s['peak_mib']:.1f} MiB (medians)", file=out)
    ratios = figures["ratios"]
    if ratios:
        print(f"A/B cpu: median {quantile(ratios, 0.5):.3f} of {len(ratios)} pair ratios, "
              f"q1 {quantile(ratios, 0.25):.3f}, q3 {quantile(ratios, 0.75):.3f}, "
              f"min {ratios[0]:.3f}, max {ratios[-1]:.3f}", file=out)
    else:
        print("A/B cpu: no pair with a measurable B (processor time below the clock's tick)",
              file=out)
    if figures["wall_ratio"] is not None:
        print(f"A/B wall: median {figures['wall_ratio']:.3f}", file=out)
    # A child's peak counts the pages it had from this script until its exec (Linux keeps the
    # higher of the two), so a peak up to the script's own says nothing of the program.
    floor = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    peak_a, peak_b = figures["A"]["peak_mib"], figures["B"]["peak_mib"]
    if min(peak_a, peak_b) > floor * 1.05:
        print(f"A/B peak: {peak_a / peak_b:.3f}", file=out)
    else:
        print(f"A/B peak: not measured (a peak within this script's own {floor:.1f} MiB)",
              file=out)


def self_check():
    """`true` against `true`: every pair runs, the figures are complete and sane."""
    true = ["true"]
    figures = compare(true, true, pairs=5, warmup=1)
    problems = []
    for side in ("A", "B"):
        s = figures[side]
        if not all(value >= 0 for value in s.values()):
            problems.append(f"negative figure for {side}: {s}")
        if s["wall"] <= 0 or s["peak_mib"] <= 0:
            problems.append(f"no wall time or peak memory for {side}: {s}")
    if any(not ratio > 0 for ratio in figures["ratios"]):
        problems.append(f"a ratio that is not positive: {figures['ratios']}")
    if quantile([1.0, 2.0, 3.0, 4.0], 0.5) != 2.5 or quantile([1.0, 2.0, 3.0], 0.25) != 1.5:
        problems.append("quantile arithmetic is wrong")
    try:
        run_once(["false"], show=False)
        problems.append("a failing child was not reported")
    except ChildFailed:
        pass
    report(figures, true, true, None)
    for problem in problems:
        print(f"self-check: {problem}", file=sys.stderr)
    print("self-check: " + ("failed" if problems else "passed"))
    return 1 if problems else 0


def split_commands(words):
    """`-- A... -- B...` into the two commands."""
    if words[:1] == ["--"]:
        words = words[1:]
    if "--" not in words:
        return None, None
    cut = words.index("--")
    return words[:cut], words[cut + 1:]


def main():
    parser = argparse.ArgumentParser(
        description="Processor time of two whole processes run alternately.",
        usage="%(prog)s [-n PAIRS] [--warmup W] [--pin CPU] [--show] -- A... -- B...")
    parser.add_argument("-n", "--pairs", type=int, default=21, help="counted pairs (21)")
    parser.add_argument("--warmup", type=int, default=2, help="pairs run first, not counted (2)")
    parser.add_argument("--pin", type=int, help="run this script and its children on one processor")
    parser.add_argument("--seed", type=int, help="seed of the random order (default: random)")
    parser.add_argument("--show", action="store_true", help="keep the children's output")
    parser.add_argument("--self-check", action="store_true", help="time true against true")
    # The script's own options come before the first "--"; the commands' words are not parsed.
    words = sys.argv[1:]
    cut = words.index("--") if "--" in words else len(words)
    options = parser.parse_args(words[:cut])
    rest = words[cut:]
    if options.pin is not None:
        try:
            os.sched_setaffinity(0, {options.pin})
        except OSError as error:
            parser.error(f"cannot pin to processor {options.pin}: {error.strerror}")
    if options.self_check:
        return self_check()
    a, b = split_commands(rest)
    if not a or not b:
        parser.error("give two commands: -- A... -- B...")
    if options.pairs < 1 or options.warmup < 0:
        parser.error("--pairs wants at least 1, --warmup at least 0")
    try:
        figures = compare(a, b, options.pairs, options.warmup, options.show, options.seed)
    except ChildFailed as error:
        print(f"compare_processes: {error}", file=sys.stderr)
        return 1
    report(figures, a, b, options.pin)
    return 0


if __name__ == "__main__":
    sys.exit(main())
