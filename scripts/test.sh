#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the format check, the Windows
# compile (scripts/check-windows.sh), a normal build and its tests, the product as others get it
# (scripts/check-package.sh: a build without tests, a staging install, the example host against
# it, the Debian packages), then the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer and with ThreadSanitizer, and the Windows road: the plug-in and
# qdecode.exe cross-built with mingw-w64 and run under Wine (scripts/windows/run.sh).
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the normal build and its tests only
# In CI (CI set) warnings are errors and the Debian packages are also installed and removed.
# QUORLEN_JOBS=N limits the parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS=${QUORLEN_JOBS:-$(nproc)}
export QUORLEN_JOBS=$JOBS
STRICT=()
DEB_INSTALL=()
if [ -n "${CI:-}" ]; then
    STRICT=(-DQUORLEN_WERROR=ON)
    DEB_INSTALL=(--deb-install)
fi
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "${STRICT[@]}" "$@"
    cmake --build "$dir" -j "$JOBS"
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS"
}

if [ "${1:-}" != "--quick" ]; then
    bash scripts/check-format.sh
    bash scripts/check-windows.sh
fi
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${1:-}" != "--quick" ]; then
    bash scripts/check-package.sh "${DEB_INSTALL[@]}" "${STRICT[@]}"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORLEN_SANITIZE=ON
    run_suite build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLEN_TSAN=ON
    JOBS=$JOBS bash scripts/windows/run.sh
fi
