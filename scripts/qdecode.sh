#!/usr/bin/env bash
# Installs what is missing, builds qdecode and the plug-in in build/release, and runs qdecode
# with the given arguments, e.g.
#   bash scripts/qdecode.sh tests/fixtures/media/h264_aac.mp4 --format md5
# Build output goes to standard error, so standard output carries only what qdecode writes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$root/build/release" -j "$(nproc)" --target qdecode quorlen_mf_plugin >&2
exec "$root/build/release/bin/qdecode" "$@"
