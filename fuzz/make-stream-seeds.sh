#!/usr/bin/env bash
# Writes the seeds of stream_api_fuzzer (fuzz/corpus/stream/): for each fixture of the target a
# call sequence that reads, asks the position, seeks into the stream, checks the seek, resets,
# stops, reads after the stop and seeks to the smallest 64-bit time (layout in
# fuzz/StreamApiFuzzer.cpp).
set -euo pipefail
cd "$(dirname "$0")/corpus"
mkdir -p stream
for i in 0 1 2 3 4 5 6 7 8 9; do
    printf "\\x$(printf %02x $i)\\x00\\x38\\x03\\x01\\x00\\x20\\xa1\\x07\\x00\\x00\\x00\\x00\\x02\\x38\\x04\\x38\\x05\\x00\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x80\\x38" \
        > "stream/seed_$i"
done
