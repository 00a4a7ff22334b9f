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


def callgrind(command, out):
    subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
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


def self_costs(out):
    """(total, {group: [(instructions, function)]}) from callgrind_annotate's self costs."""
    text = subprocess.run(
        ["callgrind_annotate", "--threshold=100", out], capture_output=True, text=True, check=True
    ).stdout
    total = 0
    groups = collections.defaultdict(list)
    for line in text.splitlines():
        match = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        function = match.group(2)
        if function.startswith("PROGRAM TOTALS"):
            total = count
            continue
        binary = re.search(r"\[([^\]]+)\]\s*$", function)
        name = os.path.basename(binary.group(1)) if binary else ""
        for group, pattern in GROUPS:
            if pattern in name:
                function = re.sub(r"\s*\[[^\]]+\]\s*$", "", function).replace("???:", "")
                groups[group].append((count, function))
                break
    return total, groups


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="a build folder with bin/qdecode (and bin/DirectDecode)")
    parser.add_argument("stream", help="the media file")
    parser.add_argument("--direct", action="store_true", help="also run DirectDecode --audio")
    parser.add_argument("--top", type=int, default=8, help="functions listed per binary")
    parser.add_argument("--keep", help="folder to keep the callgrind files in")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="road-instructions-")
    os.makedirs(folder, exist_ok=True)
    road = os.path.join(folder, "road.callgrind")
    callgrind(
        [os.path.join(args.build, "bin/qdecode"), args.stream, "--format", "null", "--quiet"], road
    )
    packets = max(packets_read(road), 1)
    total, groups = self_costs(road)
    print(f"road: {total:,} instructions, {packets} packets, {total / packets:,.0f} a packet")
    if args.direct:
        direct = os.path.join(folder, "direct.callgrind")
        callgrind([os.path.join(args.build, "bin/DirectDecode"), "--audio", args.stream], direct)
        direct_total, _ = self_costs(direct)
        print(
            f"direct: {direct_total:,} instructions; the road's excess "
            f"{(total - direct_total) / packets:,.0f} a packet ({total / direct_total:.4f}x)"
        )
    print("self instructions a packet:")
    for group, _ in GROUPS:
        rows = sorted(groups.get(group, []), reverse=True)
        print(f"  {group:10} {sum(count for count, _ in rows) / packets:9.1f}")
        for count, function in rows[: args.top]:
            print(f"      {count / packets:8.1f}  {function[:140]}")


if __name__ == "__main__":
    main()
