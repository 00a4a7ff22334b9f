#!/usr/bin/env bash
# Installs every Debian package that building, testing, packaging, benchmarking and fuzzing need.
# Runs apt-get only for packages that are missing; uses sudo only when not root.
#   scripts/install-deps.sh              build, test, bench and fuzz
#   scripts/install-deps.sh --fixtures   also the encoders and muxers that remake the media
#                                        fixtures (tests/fixtures/make-fixtures.sh)
#   scripts/install-deps.sh --windows    also the mingw-w64 cross compilers and Windows headers,
#                                        Wine and the GStreamer plug-ins its decoder transforms
#                                        wrap (scripts/check-windows.sh, scripts/windows/)
# The groups combine: --fixtures --windows.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    clang-format                                   # format check (scripts/check-format.sh)
    dpkg-dev file                                  # CPack's Debian packages (dpkg-shlibdeps)
    clang libclang-rt-14-dev                       # fuzz targets (libFuzzer)
    libboost-dev libboost-stacktrace-dev           # intrusive_ptr, rational, exception, stacktrace
    libgoogle-glog-dev libgflags-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
    ffmpeg                                         # makes the media fixtures
    nlohmann-json3-dev                             # qdecode --json
    valgrind hyperfine time                        # benchmarks: instruction counts, whole processes
    python3                                        # bench/compare_processes.py
)
for group in "$@"; do
    case "$group" in
        --fixtures)
            PACKAGES+=(
                x264 x265                          # command-line encoders
                mkvtoolnix                         # mkvmerge
                gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
                gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
            )
            ;;
        --windows)
            PACKAGES+=(
                g++-mingw-w64-x86-64 mingw-w64-x86-64-dev  # x86_64-w64-mingw32-g++-posix, SDK
                wine wine64                        # runs the Windows programs
                dpkg-dev xz-utils                  # apt-get source (FFmpeg, glog for Windows)
                gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav  # Wine's MFTs
            )
            ;;
        *)
            echo "install-deps: unknown group $group (--fixtures, --windows)" >&2
            exit 2
            ;;
    esac
done

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
