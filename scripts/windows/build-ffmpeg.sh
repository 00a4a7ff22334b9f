#!/usr/bin/env bash
# Cross-builds FFmpeg's libraries for 64-bit Windows with mingw-w64, from Debian's own source
# package (the version the Linux build uses), into build/windows/prefix. A minimal configuration:
# what the host, qdecode and the Windows run need (file input, the demuxers, parsers and
# bit-stream filters of the H.264, H.265 and AAC streams, the decoders avformat_find_stream_info
# uses to complete their parameters, swresample, swscale), no programs, no hardware, no assembly
# (nasm is not needed and the build is short). Does nothing when the libraries are there.
#   scripts/windows/build-ffmpeg.sh [--force]
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ "${1:-}" != "--force" ] && [ -f "$WIN_PREFIX/lib/pkgconfig/libavformat.pc" ]; then exit 0; fi
SRC=$(debian_source ffmpeg)
OUT=$WIN_BUILD/ffmpeg
rm -rf "$OUT"
mkdir -p "$OUT"
cd "$OUT"
"$SRC/configure" \
    --prefix="$WIN_PREFIX" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
    --cross-prefix=$TRIPLET- --cc=$TRIPLET-gcc-posix --cxx=$TRIPLET-g++-posix \
    --pkg-config=pkg-config --enable-shared --disable-static \
    --disable-programs --disable-doc --disable-debug --disable-x86asm \
    --disable-autodetect --disable-everything --disable-avdevice --disable-avfilter \
    --disable-postproc --disable-network --enable-w32threads \
    --enable-swresample --enable-swscale \
    --enable-protocol=file,pipe \
    --enable-demuxer=mov,matroska,aac,h264,hevc,mpegts,loas \
    --enable-parser=h264,hevc,aac,aac_latm \
    --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,aac_adtstoasc,extract_extradata \
    --enable-decoder=h264,hevc,aac,aac_latm >configure.log
make -j"$JOBS" >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
make install >install.log 2>&1
echo "FFmpeg $(basename "$SRC") for Windows in $WIN_PREFIX"
