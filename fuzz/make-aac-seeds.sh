#!/usr/bin/env bash
# Writes the seed inputs of aac_codec_parser_fuzzer: the byte vectors of the AAC tests
# (tests/Proc/CodecParsers), one file each. The files are committed; rerun after changing the list.
#   bash fuzz/make-aac-seeds.sh
set -euo pipefail
out="$(dirname "$0")/corpus/aac"
mkdir -p "$out"
rm -f "$out"/*

seed() {  # name, hex bytes
    local name=$1; shift
    local escaped=""
    for byte in "$@"; do escaped+="\\x$byte"; done
    printf "$escaped" > "$out/$name"
}

# ADTS headers
seed adts_lc_44100_stereo       FF F1 50 80 2E 7F FC
seed adts_main                  FF F1 10 80 2E 7F FC
seed adts_ltp                   FF F1 D0 80 2E 7F FC
seed adts_lc_7350_mono          FF F1 70 40 2E 7F FC
seed adts_lc_96000_7_1          FF F1 41 C0 2E 7F FC
seed adts_index_13              FF F1 74 80 2E 7F FC
seed adts_index_15              FF F1 7C 80 2E 7F FC
seed adts_frame_length_6        FF F1 50 80 00 DF FC
seed adts_crc_three_blocks      FF F0 50 80 2E 7F FE
seed adts_crc_one_block         FF F0 50 80 2E 7F FC 12 34 21 10
seed adts_no_crc_three_blocks   FF F1 50 80 2E 7F FE
seed adts_cc0_pce_a             FF F1 4C 00 08 1F FC A0 99 00 A0 00 21 10 00 21 10
seed adts_cc0_pce_b             FF F1 4C 00 08 1F FC A2 A0 88 04 A1 1D 80 4A 03 02 68 69
seed adts_cc0_crc_pce_a         FF F0 4C 00 08 1F FC 12 34 A0 99 00 A0 00 21 10 00
seed adts_cc0_sce               FF F1 4C 00 08 1F FC 00 11
seed adts_pce_cut_short         FF F1 4C 00 08 1F FC A0 99 00
seed adts_cut_after_sync        FF F1
seed adts_packet                FF F1 50 80 01 3F FC 21 10
# AudioSpecificConfig
seed asc_lc_44100_stereo        12 10
seed asc_explicit_48000         17 80 5D C0 10
seed asc_explicit_100000        17 80 C3 50 10
seed asc_sbr                    2B 92 08 00
seed asc_ps                     EB 8A 08 00
seed asc_escape_32              F8 06 20
seed asc_cc0_pce_a              11 80 04 C8 05 00 01 08 80 00
seed asc_cc0_pce_b              11 80 15 04 40 25 08 EC 02 50 18 02 68 69
seed asc_escape_32_cc0_pce_a    F8 06 00 13 20 14 00 04 22 00 00
seed asc_explicit_cc0_pce_b     17 80 5D C0 00 15 04 40 25 08 EC 02 50 18 02 68 69
seed asc_sbr_ext15_cc0_pce_a    2B 07 80 5D C0 08 02 64 02 80 00 84 40 00
seed asc_ps_er_bsac_cc0_pce_a   EB 01 D8 80 26 40 28 00 08 44 00 00
seed asc_als_id_cc0_pce_a       F8 86 00 41 4C 53 00 99 00 A0 00 21 10 00
seed asc_als_no_id_cc0_pce_a    F8 86 00 00 00 00 00 00 00 00 99 00 A0 00 21 10 00
seed asc_cc0_no_pce             12 00
seed asc_one_byte               12
