#!/usr/bin/env python3
"""Instructions the road executes per packet, binary by binary (callgrind: deterministic).

Runs qdecode of a build folder (`FILE --format null --quiet`) under valgrind's callgrind and,
with --direct, the folder's DirectDecode on the same file, then prints per packet read (calls of
av_read_frame): each program's total, and the self instructions of the project's five binaries
(qdecode, host, plug-in, wrapper, platform) and of libc, libstdc++ and the loader, with the most
costly functions of each. The loader's and libc's lines hold the start and FFmpeg's own work too;
the difference of the two totals is what the road costs beyond the direct program.

    bench/road_instructions.py build/bench /tmp/perf-media/vorbis_120s.ogg --direct --top 8

The machine's load does not move these counts, so they compare two versions of the road where a
timing would need many pairs; the time follows them while the road's code keeps its pace of
instructions per cycle (about three here).

With --cache, callgrind also simulates the first-level caches (this machine's sizes) and each line
adds the lines of code (I1) and of data (D1, read and write) that missed them, per packet. The
decoder's own work fills both caches every packet, so each line of code or data the road touches
is a miss, and it evicts a line of FFmpeg's that misses in turn: the totals' difference against
the direct program counts both.
"""

import argparse
import collections
import os
import re
import subprocess
import tempfile

GROUPS = (
    ("qdecode", "qdecode"),
    ("host", "libquorlen_host"),
    ("plug-in", "libquorlen_mf"),
    ("wrapper", "libmfwrapper"),
    ("platform", "libmfplatform"),
    ("libstdc++", "libstdc++"),
    ("libc", "libc.so"),
    ("loader", "ld-linux"),
)


EVENTS = ("Ir", "I1mr", "D1mr", "D1mw")


def callgrind(command, out, cache=False):
    options = ["--cache-sim=yes"] if cache else []
    subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + options + command,
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )


def packets_read(out):
    """Calls of av_read_frame recorded in a callgrind file."""
    names = {}
    callee = None
    count = 0
    with open(out) as lines:
        for line in lines:
            if line.startswith(("fn=", "cfn=")):
                match = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line.strip())
                if match.group(2):
                    names[match.group(1)] = match.group(2)
                if line.startswith("cfn="):
                    callee = names.get(match.group(1))
            elif line.startswith("calls=") and callee == "av_read_frame":
                count += int(line.split("=")[1].split()[0])
    return count


def self_costs(out, cache=False):
    """(totals, {group: [(costs, function)]}) from callgrind_annotate's self costs.

    Each costs tuple holds the instructions, then with cache the I1, D1-read and D1-write misses.
    """
    events = EVENTS if cache else EVENTS[:1]
    text = subprocess.run(
        ["callgrind_annotate", "--threshold=100", "--show=" + ",".join(events), out],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    column = r"([\d,]+|\.)\s+(?:\(\s*[\d.]+%\)\s+)?"
    row = re.compile(r"\s*" + column * len(events) + r"(\S.*)$")
    totals = (0,) * len(events)
    groups = collections.defaultdict(list)
    for line in text.splitlines():
        match = row.match(line)
        if not match:
            continue
        costs = tuple(0 if x == "." else int(x.replace(",", "")) for x in match.groups()[:-1])
        function = match.group(len(events) + 1)
        if function.startswith("PROGRAM TOTALS"):
            totals = costs
            continue
        binary = re.search(r"\[([^\]]+)\]\s*$", function)
        name = os.path.basename(binary.group(1)) if binary else ""
        for group, pattern in GROUPS:
            if pattern in name:
                function = re.sub(r"\s*\[[^\]]+\]\s*$", "", function).replace("???:", "")
                groups[group].append((costs, function))
                break
    return totals, groups


def per_packet(costs, packets):
    """Instructions, then (with the cache) I1 and D1 misses a packet, as text."""
    text = f"{costs[0] / packets:9.1f}"
    if len(costs) > 1:
        text += f"  I1 {costs[1] / packets:6.1f}  D1 {(costs[2] + costs[3]) / packets:6.1f}"
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="a build folder with bin/qdecode (and bin/DirectDecode)")
    parser.add_argument("stream", help="the media file")
    parser.add_argument("--direct", action="store_true", help="also run DirectDecode --audio")
    parser.add_argument("--top", type=int, default=8, help="functions listed per binary")
    parser.add_argument("--keep", help="folder to keep the callgrind files in")
    parser.add_argument(
        "--cache", action="store_true", help="also count first-level cache misses (slower)"
    )
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="road-instructions-")
    os.makedirs(folder, exist_ok=True)
    road = os.path.join(folder, "road.callgrind")
    callgrind(
        [os.path.join(args.build, "bin/qdecode"), args.stream, "--format", "null", "--quiet"],
        road,
        args.cache,
    )
    packets = max(packets_read(road), 1)
    totals, groups = self_costs(road, args.cache)
    print(f"road: {totals[0]:,} instructions, {packets} packets, {totals[0] / packets:,.0f} a packet")
    if args.cache:
        print(f"road misses a packet: I1 {totals[1] / packets:,.1f}, D1 {(totals[2] + totals[3]) / packets:,.1f}")
    if args.direct:
        direct = os.path.join(folder, "direct.callgrind")
        callgrind(
            [os.path.join(args.build, "bin/DirectDecode"), "--audio", args.stream],
            direct,
            args.cache,
        )
        direct_totals, _ = self_costs(direct, args.cache)
        print(
            f"direct: {direct_totals[0]:,} instructions; the road's excess "
            f"{(totals[0] - direct_totals[0]) / packets:,.0f} a packet "
            f"({totals[0] / direct_totals[0]:.4f}x)"
        )
        if args.cache:
            excess = [(r - d) / packets for r, d in zip(totals, direct_totals)]
            print(
                f"the road's excess misses a packet: I1 {excess[1]:,.1f}, "
                f"D1 {excess[2] + excess[3]:,.1f} (read {excess[2]:,.1f}, write {excess[3]:,.1f})"
            )
    print("self costs a packet:" if args.cache else "self instructions a packet:")
    for group, _ in GROUPS:
        rows = sorted(groups.get(group, []), reverse=True)
        sums = tuple(sum(costs[i] for costs, _ in rows) for i in range(len(totals)))
        print(f"  {group:10} {per_packet(sums, packets)}")
        for costs, function in rows[: args.top]:
            print(f"      {per_packet(costs, packets)}  {function[:120]}")


if __name__ == "__main__":
    main()
