#!/usr/bin/env bash
# Runs a Windows program under wine64 in the road's own Wine prefix (build/windows/wineprefix,
# made fresh on first use) with the cross-built DLLs and the mingw-w64 runtime on its path, and
# with ONE visible CPU: Wine's transforms hold back one picture per CPU the process sees, less one,
# and drop them at the end (their drain is a stub), so the run shows a single CPU. That is done in
# a private mount namespace in which /sys/devices/system/cpu/online reads "0" (Wine and GStreamer
# count CPUs there) and the affinity is CPU 0 (for what counts the affinity mask).
#   scripts/windows/wine-run.sh [--all-cpus] program.exe [arguments...]
# QUORLEN_WINE_NAMESPACE=0 skips the namespace when it cannot be made (the CPU count is then the
# machine's; the wrapper says so on standard error).
set -euo pipefail
source "$(dirname "$0")/common.sh"

WINE=${QUORLEN_WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=wineserver
export WINEPREFIX=${WINEPREFIX:-$WIN_BUILD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko download prompts in a fresh prefix; neither is needed.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64

all_cpus=0
if [ "${1:-}" = "--all-cpus" ]; then all_cpus=1; shift; fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    "$WINE" wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w
fi

windows_path() { echo "Z:${1//\//\\}"; }
gcc_runtime=$(dirname "$($TRIPLET-g++-posix -print-file-name=libstdc++-6.dll)")
thread_runtime=$(dirname "$($TRIPLET-g++-posix -print-file-name=libwinpthread-1.dll)")
WINEPATH="$(windows_path "$WIN_PREFIX/bin");$(windows_path "$gcc_runtime");$(windows_path "$thread_runtime")"
export WINEPATH

if [ $all_cpus = 1 ] || [ "${QUORLEN_WINE_NAMESPACE:-1}" = 0 ]; then
    [ $all_cpus = 1 ] || echo "wine-run: no private namespace, all $(nproc --all) CPUs visible" >&2
    exec "$WINE" "$@"
fi

online=$(mktemp)
trap 'rm -f "$online"' EXIT
echo 0 >"$online"
# Without root, a user namespace maps the caller to root in it, which allows the bind mount.
userns=()
[ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
unshare "${userns[@]}" --mount --propagation private \
    bash -c 'mount --bind "$1" /sys/devices/system/cpu/online && shift && exec taskset -c 0 "$@"' \
    wine-run "$online" "$WINE" "$@"
