# Shared by the Windows road's scripts (sourced): where things are built and how the Debian source
# packages are fetched.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WIN_BUILD=${QUORLEN_WIN_BUILD:-$ROOT/build/windows}
WIN_PREFIX=$WIN_BUILD/prefix # the cross-built third-party libraries, headers and DLLs
WIN_SRC=$WIN_BUILD/src       # Debian source packages, unpacked
TRIPLET=x86_64-w64-mingw32
JOBS=${JOBS:-4}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A deb-src entry for the suite the binary packages come from, so that apt-get source fetches the
# very sources Debian builds its Linux packages from.
ensure_deb_src() {
    local list=/etc/apt/sources.list.d/quorlen-deb-src.sources
    if apt-get source --print-uris ffmpeg >/dev/null 2>&1; then return; fi
    local suite
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    $SUDO tee "$list" >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    # apt may be locked by another apt run for a while: wait for it.
    local i
    for i in $(seq 1 60); do
        if $SUDO apt-get update -qq; then return; fi
        sleep 10
    done
    echo "apt-get update failed" >&2
    exit 1
}

# Unpacks the Debian source package $1 under $WIN_SRC (once) and prints the folder.
debian_source() {
    local pkg=$1 dir
    mkdir -p "$WIN_SRC"
    dir=$(find "$WIN_SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n 1)
    if [ -z "$dir" ]; then
        ensure_deb_src
        (cd "$WIN_SRC" && apt-get source -qq "$pkg" >&2)
        dir=$(find "$WIN_SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n 1)
    fi
    [ -n "$dir" ] || { echo "no source for $pkg" >&2; exit 1; }
    echo "$dir"
}
