#!/usr/bin/env bash
# Builds the host, the wrapper, the plug-in DLL and qdecode.exe for 64-bit Windows with the
# mingw-w64 toolchain file, against the libraries cross-built into build/windows/prefix (FFmpeg,
# glog) and the header-only ones (Boost, nlohmann-json: Debian's headers, which are the same for
# every target), into build/windows/quorlen. No tests (GoogleTest is not cross-built).
#   scripts/windows/build-quorlen.sh [build type, default RelWithDebInfo]
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The header-only libraries, seen through the prefix: the toolchain file searches only the
# target's roots, never /usr/include.
mkdir -p "$WIN_PREFIX/include"
for dir in boost nlohmann; do
    [ -e "$WIN_PREFIX/include/$dir" ] || ln -s "/usr/include/$dir" "$WIN_PREFIX/include/$dir"
done
mkdir -p "$WIN_PREFIX/share/cmake"
[ -e "$WIN_PREFIX/share/cmake/nlohmann_json" ] ||
    ln -s /usr/share/cmake/nlohmann_json "$WIN_PREFIX/share/cmake/nlohmann_json"

OUT=$WIN_BUILD/quorlen
export PKG_CONFIG_LIBDIR=$WIN_PREFIX/lib/pkgconfig PKG_CONFIG_PATH=
cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE="${1:-RelWithDebInfo}" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DQUORLEN_WINDOWS_PREFIX="$WIN_PREFIX" -DBoost_INCLUDE_DIR="$WIN_PREFIX/include" \
    -DBUILD_TESTING=OFF -DQUORLEN_BENCH=OFF -DQUORLEN_WERROR=ON >"$WIN_BUILD/quorlen-configure.log"
cmake --build "$OUT" -j "$JOBS"
