#!/usr/bin/env bash
# Fuzzing campaign: builds the fuzz targets (clang, build/fuzz), runs each in libFuzzer's fork
# mode on every processor for the given time, merges the inputs that add coverage into the
# committed corpus (fuzz/corpus/<name>/, minimised by libFuzzer's merge), and prints per target
# the executions, coverage, corpus size and findings. Findings (crash-*, leak-*, timeout-*, oom-*)
# are kept in the work folder the summary names.
#   scripts/fuzz.sh SECONDS [TARGET[=SECONDS]...]     default: every target, SECONDS each
# A target's own =SECONDS overrides the common time (the slow targets need more of it).
# QUORLEN_FUZZ_JOBS=N limits the parallel fuzzing processes (default: every processor); libFuzzer's
# fork mode adds one more that only hands out the work.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:?usage: scripts/fuzz.sh SECONDS [TARGET[=SECONDS]...]}
shift
declare -A CHOSEN=()
for arg in "$@"; do
    CHOSEN[${arg%%=*}]=$([[ $arg == *=* ]] && echo "${arg#*=}" || echo "$SECONDS_PER_TARGET")
done
JOBS=${QUORLEN_FUZZ_JOBS:-$(nproc)}
# Target, corpus folder, largest new corpus file merged (bytes: the committed corpora stay small),
# extra libFuzzer options.
TARGETS=(
    "aac_codec_parser_fuzzer aac 2048"
    "decoder_transform_fuzzer transform 2048 -rss_limit_mb=4096 -timeout=10 -max_len=32768"
    "stream_road_fuzzer road 2048 -rss_limit_mb=4096 -timeout=20"
    "stream_api_fuzzer stream 2048 -rss_limit_mb=4096 -timeout=20"
)

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLEN_FUZZ=ON -DQUORLEN_SANITIZE=ON > /dev/null
WORK=$(mktemp -d /tmp/quorlen-fuzz.XXXXXX)
SUMMARY=()
for entry in "${TARGETS[@]}"; do
    read -r name corpus largest options <<< "$entry"
    seconds=$SECONDS_PER_TARGET
    if [ $# -gt 0 ]; then
        [ -n "${CHOSEN[$name]:-}" ] || continue
        seconds=${CHOSEN[$name]}
    fi
    cmake --build build/fuzz --target "$name" -j "$JOBS" > /dev/null
    dir="$WORK/$name"
    mkdir -p "$dir/corpus" "$dir/findings"
    cp fuzz/corpus/"$corpus"/* "$dir/corpus/"
    # shellcheck disable=SC2086 # the options are words
    build/fuzz/bin/"$name" -fork="$JOBS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -artifact_prefix="$dir/findings/" $options \
        "$dir/corpus" > "$dir/log" 2>&1 || true
    # Only what adds coverage to the committed corpus goes into it, and only small files.
    mkdir -p "$dir/candidates"
    find "$dir/corpus" -type f -size -"$((largest + 1))"c -exec cp {} "$dir/candidates/" \;
    # shellcheck disable=SC2086
    build/fuzz/bin/"$name" -merge=1 $options fuzz/corpus/"$corpus" "$dir/candidates" \
        > "$dir/merge.log" 2>&1 || true
    last=$(grep -E '^#[0-9]+: cov:' "$dir/log" | tail -1 || true)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$last")
    cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<< "$last")
    added=$(grep -oE 'MERGE-OUTER: [0-9]+ new files' "$dir/merge.log" | grep -oE '[0-9]+' || echo 0)
    findings=$(find "$dir/findings" -type f | wc -l)
    SUMMARY+=("$(printf '%-26s %6s s  executions %12s  coverage %6s  new corpus files %4s  findings %3s' \
        "$name" "$seconds" "${execs:-?}" "${cov:-?}" "$added" "$findings")")
done
echo "fuzzing: $JOBS processes; logs and findings in $WORK"
printf '%s\n' "${SUMMARY[@]}"
