#!/usr/bin/env bash
# Writes the seed inputs of stream_road_fuzzer (fuzz/corpus/road/): short pieces of the media
# fixtures, cut with the ffmpeg tool (stream copy, no re-encoding), each behind the fuzzer's
# four setting bytes (see StreamRoadFuzzer.cpp). The files are committed; rerun after changing
# the list.
#   bash fuzz/make-road-seeds.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
media="$here/../tests/fixtures/media"
out="$here/corpus/road"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*

# name, settings (4 bytes as \x escapes), fixture, seconds kept, output extension, ffmpeg options
seed() {
    local name=$1 settings=$2 fixture=$3 seconds=$4 ext=$5
    shift 5
    ffmpeg -v error -y -i "$media/$fixture" -t "$seconds" -c copy "$@" "$work/$name.$ext"
    { printf "$settings"; cat "$work/$name.$ext"; } > "$out/$name"
    printf '%-24s %6d bytes\n' "$name" "$(stat -c %s "$out/$name")"
}

# byte 0: 0x01 video, 0x02 second stream, 0x04 no ADTS decoder, 0x08 reset, 0x10 statistics;
# byte 1: seek in 40 ms steps; byte 2: items.
seed h264_mp4            '\x01\x00\x10\x00' h264_aac.mp4     0.4 mp4 -an
seed aac_mp4_seek        '\x10\x05\x10\x00' h264_aac.mp4     0.4 mp4 -vn
seed h264_annexb_reset   '\x09\x00\x0c\x00' h264.h264        0.3 h264
seed h264_ts             '\x01\x03\x08\x00' h264_interlaced.ts 0.2 ts
seed hevc_mkv            '\x11\x00\x08\x00' hevc.mkv         0.3 mkv
seed vp9_webm            '\x01\x02\x08\x00' vp9.webm         0.3 webm
seed av1_mkv             '\x01\x00\x06\x00' av1.mkv          0.3 mkv
seed mpeg2_ts            '\x01\x00\x04\x00' mpeg2_mp2.ts     0.1 ts -an
seed aac_adts_no_adts    '\x04\x02\x10\x00' aac_stereo.aac   0.3 aac
seed aac_latm            '\x00\x00\x10\x00' aac_latm.latm    0.3 latm
seed mp3_seek            '\x10\x06\x10\x00' mp3_stereo.mp3   0.4 mp3
seed flac                '\x08\x00\x08\x00' flac.flac        0.3 flac
seed opus_ogg            '\x00\x03\x10\x00' opus.ogg         0.4 ogg
seed ac3                 '\x00\x00\x08\x00' ac3.ac3          0.2 ac3
seed pcm_wav             '\x10\x01\x08\x00' pcm_s16le.wav    0.05 wav
du -sh "$out"
