#!/usr/bin/env bash
# Writes the seed inputs of decoder_transform_fuzzer (fuzz/corpus/transform/): the configuration
# and first packets of the media fixtures, demuxed with libavformat by a tiny program
# (TransformSeedWriter.cpp) built here with the system compiler. The files are committed; rerun
# after changing the list or the input layout (TransformFuzzInput.h).
#   bash fuzz/make-transform-seeds.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
media="$here/../tests/fixtures/media"
out="$here/corpus/transform"
tool="$(mktemp -d)"
trap 'rm -rf "$tool"' EXIT
c++ -std=c++20 -O1 -I"$here" "$here/TransformSeedWriter.cpp" -o "$tool/writer" \
    $(pkg-config --cflags --libs libavformat libavcodec libavutil)
mkdir -p "$out"
rm -f "$out"/*

# Flags (TransformFuzzInput.h): 0x01 format in the input type, 0x02 second output type,
# 0x04 flush, 0x08 MFTEnumEx, 0x10 caller buffers, 0x20 times, 0x40 clean points, 0x80 other
# configuration key / raw AAC user data.
seed() {  # name, variant, flags, flush-at, max-packets, max-bytes, fixture
    "$tool/writer" "$2" "$3" "$4" "$5" "$6" "$media/$7" "$out/$1"
}

seed h264_annexb        h264       0x21 0 12 24000 h264.h264
seed h264_avcc_flush    h264       0x65 4 10 24000 h264_aac.mp4
seed h264_resize        h264       0x31 0 40 32000 h264_resize.h264
seed h264_interlaced    h264       0x21 0  8 24000 h264_interlaced.ts
seed hevc               hevc       0x21 0 10 24000 hevc.mkv
seed hevc_10bit         hevc       0x23 0  8 24000 hevc_10bit.mkv
seed hevc_12bit         hevc       0x21 0  4 16000 hevc_12bit.mkv
seed mpeg2              mpeg2      0x21 0  8 24000 mpeg2_mp2.ts
seed mpeg4              mpeg4      0x21 0  8 20000 mpeg4.mp4
seed mpeg4_m4s2_enum    mpeg4_m4s2 0x99 0  6 16000 mpeg4.mp4
seed mjpeg_caller       mjpeg      0x11 0  3 24000 mjpeg.mkv
seed vp8                vp8        0x21 0  8 16000 vp8.webm
seed vp9_flush          vp9        0x2D 3  8 16000 vp9.webm
seed av1                av1        0x21 0  6 16000 av1.mkv
seed aac_raw_51         aac_raw    0x21 0  6 8000 aac_51.m4a
seed aac_raw_split      aac_raw    0x35 2  6 6000 h264_aac.mp4
seed aac_raw_hole       aac_raw    0x61 0  8 6000 aac_hole.mkv
seed aac_adts           aac_adts   0x21 0  8 6000 aac_stereo.aac
seed adts_7350_enum     adts       0x09 0  8 6000 aac_mono_7350.aac
seed aac_loas           aac_loas   0x21 0  8 6000 aac_latm.latm
seed mp3_split_flush    mp3        0x35 3  8 8000 mp3_stereo.mp3
seed mp2                mp2        0x21 0  6 8000 mpeg2_mp2.ts
seed ac3                ac3        0x21 0  4 8000 ac3.ac3
seed eac3               eac3       0x21 0  4 8000 eac3.eac3
seed flac_split         flac       0x31 0  3 12000 flac.flac
seed alac               alac       0x21 0  3 12000 alac.m4a
seed opus_flush         opus       0x25 2  8 6000 opus.ogg
seed vorbis             vorbis     0x21 0  6 10000 vorbis.ogg
seed pcm_split          pcm        0x31 0  4 8000 pcm_s16le.wav
# A stream change after an input type without a format: one ADTS frame of silence (8 kHz mono).
printf '\x0d\x00\x00\x00\x01\x05\x00\x00\x0b\x00\xff\xf1\x6c\x40\x01\x7f\xfc\x01\x18\x20\x07' \
    > "$out/regress_adts_no_format_stream_change"
# Two channels of 16-bit PCM at 48 kHz, one packet of one sample: the resampler's channel layout.
printf '\x17\x01\x00\x07\x02\x00\x00\x00\x04\x00\x01\x02\x03\x04' \
    > "$out/regress_pcm_uninitialized_layout"
du -sh "$out"
