#!/usr/bin/env bash
# The whole Windows road, each step timed: the Debian packages, FFmpeg and glog cross-built from
# Debian's source packages, the host, wrapper, plug-in DLL and qdecode.exe built with the mingw-w64
# toolchain file, the probe of Wine's Media Foundation, and the decode of the H.264 and AAC
# fixtures under wine64 compared with libavcodec (wine-decode-test.sh). Everything is built under
# build/windows/; steps already done are skipped by the step itself.
#   scripts/windows/run.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

step() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

probe() {
    mkdir -p "$WIN_BUILD/probe"
    $TRIPLET-g++-posix -std=c++20 -O1 -Wall -Wextra -Werror -static \
        -o "$WIN_BUILD/probe/wine-probe.exe" "$ROOT/scripts/windows/wine-probe.cpp" \
        -lmfplat -lmfuuid -lole32 -luuid -lstrmiids
    bash "$ROOT/scripts/windows/wine-run.sh" "$WIN_BUILD/probe/wine-probe.exe"
}

step "Debian packages" bash "$ROOT/scripts/install-deps.sh" --windows
step "FFmpeg for Windows" bash "$ROOT/scripts/windows/build-ffmpeg.sh"
step "glog for Windows" bash "$ROOT/scripts/windows/build-glog.sh"
step "host, wrapper, plug-in, qdecode.exe" bash "$ROOT/scripts/windows/build-quorlen.sh"
step "Wine's Media Foundation" probe
step "decode under Wine against libavcodec" bash "$ROOT/scripts/windows/wine-decode-test.sh"
