#!/usr/bin/env bash
# Cross-builds glog for 64-bit Windows with mingw-w64 from Debian's own source package (the
# version the Linux build uses), with the project's toolchain file, into build/windows/prefix:
# a DLL, without gflags (glog then defines the FLAGS_ variables qdecode sets itself), without
# libunwind and tests. Does nothing when it is there.
#   scripts/windows/build-glog.sh [--force]
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ "${1:-}" != "--force" ] && [ -f "$WIN_PREFIX/lib/cmake/glog/glog-config.cmake" ]; then exit 0; fi
SRC=$(debian_source google-glog)
OUT=$WIN_BUILD/glog
rm -rf "$OUT"
cmake -S "$SRC" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" -DBUILD_SHARED_LIBS=ON -DWITH_GFLAGS=OFF \
    -DWITH_UNWIND=OFF -DWITH_GTEST=OFF -DBUILD_TESTING=OFF >"$WIN_BUILD/glog-configure.log"
cmake --build "$OUT" -j "$JOBS" >"$WIN_BUILD/glog-build.log" 2>&1 ||
    { tail -n 40 "$WIN_BUILD/glog-build.log" >&2; exit 1; }
cmake --install "$OUT" >/dev/null
echo "glog $(basename "$SRC") for Windows in $WIN_PREFIX"
