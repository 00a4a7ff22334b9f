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

--ffmpeg-time LIB preloads the library built from bench/direct/FFmpegCallTime.c
(build/bench/lib/libFFmpegCallTime.so) into both children: each then reports how much of its
time went into FFmpeg's reading, decoding and conversion calls and how much was spent outside
them, and the script adds, per pair, A's time outside FFmpeg less B's as a share of B's span (the
programs' own difference, without the decoders' time and its noise) and the ratio of the two
sides' time inside FFmpeg (near 1 when both decode the same packets).
"""

import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def quantile(sorted_values, q):
    """The q-quantile of sorted values, linearly interpolated."""
    position = q * (len(sorted_values) - 1)
    below = int(position)
    above = min(below + 1, len(sorted_values) - 1)
    return sorted_values[below] + (sorted_values[above] - sorted_values[below]) * (position - below)


class ChildFailed(Exception):
    pass


def read_call_time(path):
    """The figures of the last line FFmpegCallTime wrote into path, in milliseconds."""
    with open(path, encoding="utf-8") as file:
        lines = [line for line in file if line.startswith("ffmpeg-call-time:")]
    if not lines:
        raise ChildFailed("the preloaded FFmpegCallTime library wrote no figures")
    figures = {}
    for word in lines[-1].split()[1:]:
        key, _, value = word.partition("=")
        if key.endswith("_ms"):
            figures[key[:-3]] = float(value)
    return figures


def run_once(command, show, call_time=None):
    """One run of command: (user + system seconds, user, system, wall seconds, peak KiB, and the
    FFmpegCallTime figures when call_time names the library to preload, else None)."""
    output = None if show else subprocess.DEVNULL
    environment = None
    report_file = None
    if call_time:
        report_file = tempfile.NamedTemporaryFile(prefix="ffmpeg-call-time-", delete=False)
        report_file.close()
        environment = dict(os.environ, LD_PRELOAD=call_time,
                           FFMPEG_CALL_TIME_OUT=report_file.name)
    start = time.perf_counter()
    try:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                 env=environment)
    except OSError as error:
        raise ChildFailed(f"cannot run {command[0]}: {error.strerror}") from error
    # wait4 rather than Popen.wait: its rusage is this child's alone.
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    calls = None
    if report_file is not None:
        try:
            if child.returncode == 0:
                calls = read_call_time(report_file.name)
        finally:
            os.unlink(report_file.name)
    if child.returncode != 0:
        raise ChildFailed(f"{' '.join(command)} ended with status {child.returncode}")
    return (usage.ru_utime + usage.ru_stime, usage.ru_utime, usage.ru_stime, wall,
            usage.ru_maxrss, calls)


def compare(a, b, pairs, warmup, show=False, seed=None, call_time=None):
    """Runs the pairs; returns the figures as a dictionary."""
    rng = random.Random(seed)
    runs = {"A": [], "B": []}
    ratios = []
    for i in range(warmup + pairs):
        order = ["A", "B"] if rng.random() < 0.5 else ["B", "A"]
        result = {}
        for side in order:
            result[side] = run_once(a if side == "A" else b, show, call_time)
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
    if call_time:
        pairs_of_calls = [(a_run[5], b_run[5]) for a_run, b_run in zip(runs["A"], runs["B"])]
        for side, index in (("A", 0), ("B", 1)):
            figures[side]["outside_ms"] = statistics.median(p[index]["outside"]
                                                            for p in pairs_of_calls)
            figures[side]["in_ffmpeg_ms"] = statistics.median(p[index]["in_ffmpeg"]
                                                              for p in pairs_of_calls)
        figures["own_excess"] = sorted((pa["outside"] - pb["outside"]) / pb["span"]
                                       for pa, pb in pairs_of_calls if pb["span"] > 0)
        inside = [pa["in_ffmpeg"] / pb["in_ffmpeg"] for pa, pb in pairs_of_calls
                  if pb["in_ffmpeg"] > 0]
        figures["ffmpeg_ratio"] = statistics.median(inside) if inside else None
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
    if "own_excess" in figures:
        for side in ("A", "B"):
            s = figures[side]
            print(f"{side}: {s['in_ffmpeg_ms']:.1f} ms in FFmpeg's calls, {s['outside_ms']:.1f} ms "
                  f"outside them (medians)", file=out)
        excess = figures["own_excess"]
        inside = figures["ffmpeg_ratio"]
        print(f"A's time outside FFmpeg beyond B's, per pair, in B's span: median "
              f"{quantile(excess, 0.5):+.2%}, q1 {quantile(excess, 0.25):+.2%}, "
              f"q3 {quantile(excess, 0.75):+.2%}; A/B time in FFmpeg's calls: "
              + (f"median {inside:.3f}" if inside is not None else "no calls"), file=out)
    # A child's peak counts the pages it had from this script until its exec (Linux keeps the
    # higher of the two), so a peak up to the script's own says nothing of the program.
    floor = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    peak_a, peak_b = figures["A"]["peak_mib"], figures["B"]["peak_mib"]
    if min(peak_a, peak_b) > floor * 1.05:
        print(f"A/B peak: {peak_a / peak_b:.3f}", file=out)
    else:
        print(f"A/B peak: not measured (a peak within this script's own {floor:.1f} MiB)",
              file=out)


def self_check(call_time=None):
    """`true` against `true`: every pair runs, the figures are complete and sane. With call_time
    the library is preloaded too: `true` makes no FFmpeg call, so all its span is outside."""
    true = ["true"]
    figures = compare(true, true, pairs=5, warmup=1, call_time=call_time)
    problems = []
    for side in ("A", "B"):
        s = figures[side]
        if not all(value >= 0 for value in s.values()):
            problems.append(f"negative figure for {side}: {s}")
        if s["wall"] <= 0 or s["peak_mib"] <= 0:
            problems.append(f"no wall time or peak memory for {side}: {s}")
    if any(not ratio > 0 for ratio in figures["ratios"]):
        problems.append(f"a ratio that is not positive: {figures['ratios']}")
    if call_time and (len(figures.get("own_excess", [])) != 5 or figures["ffmpeg_ratio"] is not None
                      or figures["A"]["in_ffmpeg_ms"] != 0 or figures["A"]["outside_ms"] <= 0):
        problems.append(f"the preloaded library's figures are missing or wrong: {figures}")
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
        usage="%(prog)s [-n PAIRS] [--warmup W] [--pin CPU] [--show] [--ffmpeg-time LIB] "
        "-- A... -- B...")
    parser.add_argument("-n", "--pairs", type=int, default=21, help="counted pairs (21)")
    parser.add_argument("--warmup", type=int, default=2, help="pairs run first, not counted (2)")
    parser.add_argument("--pin", type=int, help="run this script and its children on one processor")
    parser.add_argument("--seed", type=int, help="seed of the random order (default: random)")
    parser.add_argument("--show", action="store_true", help="keep the children's output")
    parser.add_argument("--self-check", action="store_true", help="time true against true")
    parser.add_argument("--ffmpeg-time", metavar="LIB",
                        help="preload this FFmpegCallTime library into both children")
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
        return self_check(options.ffmpeg_time)
    a, b = split_commands(rest)
    if not a or not b:
        parser.error("give two commands: -- A... -- B...")
    if options.pairs < 1 or options.warmup < 0:
        parser.error("--pairs wants at least 1, --warmup at least 0")
    try:
        figures = compare(a, b, options.pairs, options.warmup, options.show, options.seed,
                          options.ffmpeg_time)
    except ChildFailed as error:
        print(f"compare_processes: {error}", file=sys.stderr)
        return 1
    report(figures, a, b, options.pin)
    return 0


if __name__ == "__main__":
    sys.exit(main())
