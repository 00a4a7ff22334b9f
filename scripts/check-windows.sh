#!/usr/bin/env bash
# The plug-in's Windows compile, as CI runs it:
# 1. no file of Proc/, Plugin/ or MFWrapper/ includes a stand-in-only header (of Platform/ only
#    the seam, Platform/MediaFoundation.h, and the contracts beyond the SDK that a platform may
#    offer, Platform/Contracts.h) or uses GCC's overflow builtins or __int128;
# 2. every translation unit of Proc/, Plugin/ and MFWrapper/src/ that a Windows build has
#    compiles to an object file with the mingw-w64 toolchain (cmake/toolchains/) against the
#    Windows headers, with the project's warnings as errors (cmake/WindowsCheck/);
# 3. the fault guard's Windows test program runs under Wine, in a Wine prefix of its own.
# Nothing is linked but that test program: see README ("The Windows compile") for what this
# proves and what it does not.
# QUORLEN_JOBS=N limits the parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows
JOBS=${QUORLEN_JOBS:-$(nproc)}
started=$(date +%s)

# 1. Include lines naming Platform/ anything but the seam and the contracts, in the three folders.
offending=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Platform/' \
    --include='*.h' --include='*.hpp' --include='*.cpp' Proc Plugin MFWrapper |
    grep -vE '[<"]Platform/(MediaFoundation|Contracts)\.h[>"]' || true)
if [ -n "$offending" ]; then
    echo "check-windows: stand-in-only headers included from Proc/, Plugin/ or MFWrapper/:" >&2
    echo "$offending" >&2
    exit 1
fi
# GCC's overflow builtins and 128-bit integers, which other Windows compilers refuse, go through
# Quorlen/Utils/CheckedMath.h.
extensions=$(grep -rnE '__builtin_[a-z]+_overflow|__int128' \
    --include='*.h' --include='*.hpp' --include='*.cpp' Proc Plugin MFWrapper || true)
if [ -n "$extensions" ]; then
    echo "check-windows: use Quorlen/Utils/CheckedMath.h instead of:" >&2
    echo "$extensions" >&2
    exit 1
fi
scanned=$(find Proc Plugin MFWrapper -name '*.h' -o -name '*.hpp' -o -name '*.cpp' | wc -l)
echo "check-windows: $scanned files of Proc/, Plugin/, MFWrapper/ include no stand-in-only" \
    "header and use no overflow builtin or __int128"

# 2. A fresh build folder, so that every object counted was compiled by this run.
dir=build/windows-check
rm -rf "$dir"
cmake -S cmake/WindowsCheck -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
status=0
cmake --build "$dir" -j "$JOBS" --target quorlen_windows_objects -- -k 0 || status=$?
total=$(grep -c . "$dir/sources.txt")
compiled=$(find "$dir/CMakeFiles/quorlen_windows_objects.dir" -name '*.obj' | wc -l)
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
echo "check-windows: $compiled of $total translation units of Proc/, Plugin/, MFWrapper/src/" \
    "compiled for Windows (mingw-w64 g++ $compiler, warnings as errors)"
if [ "$status" -ne 0 ] || [ "$compiled" -ne "$total" ]; then
    exit 1
fi

# 3. The fault guard on Windows, with real faults, under Wine.
cmake --build "$dir" -j "$JOBS" --target processor_fault_guard_windows_test
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
WINEPREFIX="$prefix" WINEDEBUG=-all wine "$dir/processor_fault_guard_windows_test.exe" </dev/null
WINEPREFIX="$prefix" wineserver -w
echo "check-windows: done in $(($(date +%s) - started)) s"
