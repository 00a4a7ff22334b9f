#!/usr/bin/env bash
# Decodes H.264 and AAC fixtures with qdecode.exe under wine64, through Wine's own Media
# Foundation decoder transforms, and compares them with libavcodec (the Linux ffmpeg's framemd5 of
# the same stream), item by item and in order: the listing headers, and for every picture or
# audio block Wine delivered its times, size and MD5 against libavcodec's at the same place.
#
# What Wine does differently, and how the comparison deals with it (each case prints it):
# - Its transforms do not drain (ProcessMessage is a stub): what a decoder still holds at the end
#   is not delivered. The H.264 decoder takes up to 16 inputs before MF_E_NOTACCEPTING, so up to
#   16 pictures plus the stream's reorder delay (has_b_frames) may be missing at the end; the case
#   fails when more are, or when any is missing elsewhere.
# - Its H.264 output type gives a frame size rounded up to 16 columns and no display aperture, so
#   the plug-in's pictures are wider than the stream's (192 for 176). The pictures are compared
#   cropped to the stream's size (qdecode's Y4M cropped by ffmpeg); the case prints both sizes.
# Exit status 0 when every case holds.
#   scripts/windows/wine-decode-test.sh [qdecode.exe]
set -uo pipefail
source "$(dirname "$0")/common.sh"

QDECODE=${1:-$WIN_BUILD/quorlen/bin/qdecode.exe}
MEDIA=$ROOT/tests/fixtures/media
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
WINE_QUEUE=16

# file and stream (v or a). Raw H.264 and H.264 in MP4 (avcC); AAC in ADTS and in MP4
# (AudioSpecificConfig; late_start.mp4's video starts with the time line's filler, also on Linux,
# so only its audio is a plain decode). h264_aac.mp4's audio is left out: its first packet has a negative time
# (encoder priming), which Wine's transform returns wrapped to about +1.8e16 us, so one block
# more than libavcodec's comes out, at that time.
CASES=(
    "h264.h264 v"
    "h264_aac.mp4 v"
    "aac_stereo.aac a"
    "late_start.mp4 a"
)

windows_path() { echo "Z:${1//\//\\}"; }
qdecode() { bash "$ROOT/scripts/windows/wine-run.sh" "$QDECODE" "$@" 2>>"$SCRATCH/err"; }
# The item lines of a framemd5 listing, with the columns normalised (no padding). Carriage
# returns are kept: qdecode.exe writes standard output in binary mode, and one would be a fault.
items() { grep -v '^#' "$1" | tr -d ' '; }

failures=0
for case in "${CASES[@]}"; do
    read -r file stream <<<"$case"
    path=$MEDIA/$file
    name="$file:$stream"
    note=""
    : >"$SCRATCH/err"
    if [ "$stream" = v ]; then
        selector=(--video 0)
        codec=()
        IFS=, read -r width height reorder < <(ffprobe -v error -select_streams v:0 -of csv=p=0 \
            -show_entries stream=width,height,has_b_frames "$path")
        allowed=$((WINE_QUEUE + reorder))
    else
        selector=(--audio 0)
        # qdecode hashes the decoder's interleaved samples; Wine's AAC decoder gives float.
        codec=(-c:a pcm_f32le)
        allowed=0
    fi
    ffmpeg -nostdin -v error -i "$path" -map "0:$stream:0" "${codec[@]}" -f framemd5 - \
        >"$SCRATCH/theirs"
    if ! qdecode "$(windows_path "$path")" "${selector[@]}" --format framemd5 >"$SCRATCH/ours"; then
        echo "FAIL $name: qdecode.exe failed: $(tr -d '\r' <"$SCRATCH/err" | head -c 400)"
        failures=$((failures + 1))
        continue
    fi
    grep '^#' "$SCRATCH/ours" >"$SCRATCH/ours.head"
    grep '^#' "$SCRATCH/theirs" >"$SCRATCH/theirs.head"
    items "$SCRATCH/theirs" >"$SCRATCH/theirs.items"
    if [ "$stream" = v ]; then
        delivered=$(sed -n 's/^#dimensions 0: //p' "$SCRATCH/ours.head")
        [ "$delivered" = "${width}x${height}" ] ||
            note=", pictures ${delivered} compared cropped to the stream's ${width}x${height}"
        # The header's picture size is the one difference allowed; the pictures are the
        # delivered ones cropped to the stream's size, with the times qdecode gave them.
        sed -i '/^#dimensions/d' "$SCRATCH/ours.head" "$SCRATCH/theirs.head"
        if ! qdecode "$(windows_path "$path")" "${selector[@]}" --format y4m \
            --out "$(windows_path "$SCRATCH/ours.y4m")"; then
            echo "FAIL $name: qdecode.exe failed writing Y4M: $(tr -d '\r' <"$SCRATCH/err" | head -c 400)"
            failures=$((failures + 1))
            continue
        fi
        if ! ffmpeg -nostdin -v error -i "$SCRATCH/ours.y4m" -vf "crop=$width:$height:0:0" \
            -f framemd5 - >"$SCRATCH/cropped"; then
            echo "FAIL $name: ffmpeg cannot read qdecode.exe's Y4M"
            failures=$((failures + 1))
            continue
        fi
        paste -d, <(items "$SCRATCH/ours" | cut -d, -f1-4) \
            <(items "$SCRATCH/cropped" | cut -d, -f5-6) >"$SCRATCH/ours.items"
    else
        items "$SCRATCH/ours" >"$SCRATCH/ours.items"
    fi
    delivered=$(wc -l <"$SCRATCH/ours.items")
    expected=$(wc -l <"$SCRATCH/theirs.items")
    missing=$((expected - delivered))
    summary="$name: $delivered of $expected delivered, $missing not delivered at the end (at most $allowed)$note"
    if [ "$expected" -eq 0 ]; then
        echo "FAIL $name: libavcodec decoded nothing"
    elif ! diff -q "$SCRATCH/ours.head" "$SCRATCH/theirs.head" >/dev/null; then
        echo "FAIL $summary: the listing headers differ"
        diff "$SCRATCH/theirs.head" "$SCRATCH/ours.head" | head -n 10
    elif ! head -n "$delivered" "$SCRATCH/theirs.items" | diff -q - "$SCRATCH/ours.items" >/dev/null; then
        first=$(head -n "$delivered" "$SCRATCH/theirs.items" | diff - "$SCRATCH/ours.items" |
            sed -n 's/^\([0-9]*\)[,acd].*/\1/p' | head -n 1)
        echo "FAIL $summary: item $first differs"
        echo "  libavcodec: $(sed -n "${first}p" "$SCRATCH/theirs.items")"
        echo "  Wine:       $(sed -n "${first}p" "$SCRATCH/ours.items")"
    elif [ "$missing" -lt 0 ] || [ "$missing" -gt "$allowed" ]; then
        echo "FAIL $summary"
    else
        echo "ok   $summary; every delivered item equal"
        continue
    fi
    failures=$((failures + 1))
done
echo "$failures of ${#CASES[@]} cases failed"
[ "$failures" -eq 0 ]
