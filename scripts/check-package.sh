#!/usr/bin/env bash
# Checks the product as others get it, from a build of its own with -DBUILD_TESTING=OFF in which
# GoogleTest and Google Benchmark cannot be found (build/product):
#   1. the build yields the plug-in and qdecode and refers to neither test library;
#   2. `cmake --install` into a staging prefix, which is then moved: the tree works where it lands;
#   3. the example host (examples/host), built against that prefix alone, once with its CMake
#      project and once with pkg-config, prints the item count, start and time line end that
#      qdecode prints for the same streams;
#   4. CPack builds the Debian packages; with --deb-install (CI passes it) they are installed with
#      apt-get, the installed qdecode decodes a fixture (every picture ffprobe counts, the same
#      MD5 lines as the staged one), the example builds against the system's package and agrees
#      with qdecode, and the packages are removed again.
# Further arguments go to the product build's cmake, e.g. -DQUORLEN_WERROR=ON.
#   scripts/check-package.sh [--deb-install] [cmake options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

install_deb=false
if [ "${1:-}" = "--deb-install" ]; then
    install_deb=true
    shift
fi
JOBS=${QUORLEN_JOBS:-$(nproc)}
build="$root/build/product"
media="$root/tests/fixtures/media"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-package: $*" >&2
    exit 1
}

echo "== product build without tests"
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@"
cmake --build "$build" -j "$JOBS"
[ -x "$build/bin/qdecode" ] || fail "no qdecode in $build/bin"
[ -f "$build/lib/quorlen/plugins/libquorlen_mf.so" ] || fail "no plug-in in $build/lib/quorlen/plugins"
if grep -qiE 'gtest|gmock|benchmark' "$build/build.ninja"; then
    fail "the build without tests refers to GoogleTest or Google Benchmark"
fi

echo "== staging install"
cmake --install "$build" --prefix "$work/staged"
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"
"$prefix/bin/qdecode" --version

# summary FILE SECONDS: "N items, start=S end=E" as qdecode's time line reports them; with
# --seek-keyframe qdecode writes everything the stream hands out after the seek, as the example
# prints it.
summary() {
    "$prefix/bin/qdecode" "$1" --seek "$2" --seek-keyframe --format null --timeline |
        sed -n 's/^timeline: \([0-9]* items\), start=\([^ ]*\) end=\([^,]*\),.*/\1, start=\2 end=\3/p'
}
# example_summary PROGRAM FILE SECONDS: the same figures from the example's last line.
example_summary() {
    "$1" "$2" "$3" 2>/dev/null |
        sed -n 's/^decoded: \([0-9]* items\), first=\([^ ]*\) end=\(.*\)$/\1, start=\2 end=\3/p'
}
compare_with_qdecode() {
    local program=$1
    for item in "h264_aac.mp4 0.5" "hevc.mkv 1" "aac_stereo.aac 0.5" "mp3_stereo.mp3 1.2"; do
        set -- $item
        local expected actual
        expected="$(summary "$media/$1" "$2")"
        actual="$(example_summary "$program" "$media/$1" "$2")"
        [ -n "$expected" ] || fail "qdecode printed no time line for $1"
        [ "$actual" = "$expected" ] ||
            fail "$(basename "$program") on $1 from $2 s: '$actual', qdecode: '$expected'"
        echo "$(basename "$program") $1 --seek $2: $actual (as qdecode)"
    done
}

echo "== example host against the staged prefix (CMake package)"
cmake -S examples/host -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/example"
if grep -rlsF "$build" "$work/example/CMakeCache.txt" "$work/example/build.ninja"; then
    fail "the example's build refers to the build tree"
fi
compare_with_qdecode "$work/example/example_host"

echo "== example host against the staged prefix (pkg-config)"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
echo "pkg-config quorlen $(pkg-config --modversion quorlen)"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror examples/host/main.cpp -o "$work/example_host_pc" \
    -DQUORLEN_EXAMPLE_PLUGIN="\"$(pkg-config --variable=plugindir quorlen)/libquorlen_mf.so\"" \
    $(pkg-config --cflags --libs quorlen) -Wl,-rpath,"$(pkg-config --variable=libdir quorlen)"
compare_with_qdecode "$work/example_host_pc"

echo "== Debian packages"
(cd "$build" && cpack -G DEB -B "$work/deb")
runtime_deb="$(ls "$work"/deb/quorlen-mf_*.deb)"
dev_deb="$(ls "$work"/deb/quorlen-mf-dev_*.deb)"
dpkg-deb -c "$runtime_deb" >"$work/runtime.contents"
for f in ./usr/bin/qdecode ./usr/lib/quorlen/plugins/libquorlen_mf.so; do
    grep -q " $f\$" "$work/runtime.contents" || fail "$(basename "$runtime_deb") lacks $f"
done
dpkg-deb -f "$runtime_deb" Package Version Depends
# The package's C library must be one its binaries load with. dpkg-shlibdeps finds the versions of
# the symbols they use, not GLIBC_ABI_DT_RELR (packed relative relocations, glibc 2.36), which
# names no symbol.
needed_libc="$({ find "$prefix" -type f -exec readelf -V {} + 2>/dev/null || true; } |
    sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\).*/\1/p; s/.*Name: GLIBC_ABI_DT_RELR.*/2.36/p' |
    sort -V | tail -n 1)"
[ -n "$needed_libc" ] || fail "no C library version found in the staged binaries"
libc_ok=false
for min in $({ dpkg-deb -f "$runtime_deb" Depends | grep -o 'libc6 (>= [^)]*)' || true; } |
    tr -d '()' | awk '{print $3}'); do
    if dpkg --compare-versions "$min" ge "$needed_libc"; then libc_ok=true; fi
done
$libc_ok || fail "$(basename "$runtime_deb") depends on an older libc6 than its binaries need ($needed_libc)"
echo "the binaries need glibc $needed_libc; the package depends on at least that"

if $install_deb; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    echo "== apt-get install $(basename "$runtime_deb") $(basename "$dev_deb")"
    # apt reads local packages as its own unprivileged user.
    mkdir "$work/debs"
    cp "$runtime_deb" "$dev_deb" "$work/debs/"
    chmod 755 "$work" "$work/debs"
    chmod 644 "$work"/debs/*.deb
    trap '$SUDO apt-get purge -y -qq quorlen-mf quorlen-mf-dev >/dev/null 2>&1 || true
          rm -rf "$work"' EXIT
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$work"/debs/quorlen-mf_*.deb
    [ "$(command -v qdecode)" = /usr/bin/qdecode ] || fail "qdecode is not /usr/bin/qdecode"
    /usr/bin/qdecode --version
    fixture="$media/h264_aac.mp4"
    /usr/bin/qdecode "$fixture" --format md5 >"$work/installed.md5"
    "$prefix/bin/qdecode" "$fixture" --format md5 >"$work/staged.md5"
    pictures="$(ffprobe -v error -select_streams v:0 -count_frames \
        -show_entries stream=nb_read_frames -of csv=p=0 "$fixture")"
    [ "$(wc -l <"$work/installed.md5")" -eq "$pictures" ] ||
        fail "the installed qdecode gave $(wc -l <"$work/installed.md5") pictures, ffprobe counts $pictures"
    cmp "$work/installed.md5" "$work/staged.md5" || fail "the installed qdecode decodes otherwise"
    echo "installed qdecode: $pictures pictures of h264_aac.mp4 (ffprobe: $pictures), as staged"

    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$work"/debs/quorlen-mf-dev_*.deb
    cmake -S examples/host -B "$work/example-system" -G Ninja
    cmake --build "$work/example-system"
    prefix=/usr compare_with_qdecode "$work/example-system/example_host"

    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq quorlen-mf quorlen-mf-dev
    [ ! -e /usr/bin/qdecode ] || fail "/usr/bin/qdecode is still there after removal"
fi
echo "check-package: all checks passed"
