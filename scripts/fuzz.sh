#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS]
#
# Builds the fuzzers (the fuzz preset: Clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), from its seeds and with
# the wire format's dictionary. Exits non-zero when one crashes, hangs or leaks; the input that
# did it is left in fuzz/crashes/NAME/, where the plain suite replays it once it is committed.
# The build's logs and each fuzzer's are in build/fuzz/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
script_help "$@"
[ $# -le 1 ] || usage_error "one SECONDS at most"
seconds="${1:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage_error "SECONDS is a whole number of seconds, not '$seconds'"
cd "$root"

scripts/deps.sh
run_stage "Configuring the fuzz preset" build/fuzz/fuzz-configure.log cmake --preset fuzz
run_stage "Building the fuzzers" build/fuzz/fuzz-build.log \
    cmake --build --preset fuzz -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"

status=0
for name in parcel_fuzzer service_fuzzer connection_fuzzer broker_fuzzer websocket_fuzzer \
    rfb_stream_fuzzer; do
    binary="build/fuzz/fuzz/$name"
    corpus="build/fuzz/corpus/$name"
    crashes="fuzz/crashes/$name"
    log="build/fuzz/$name.log"
    mkdir -p "$corpus" "$crashes"
    RDS_FUZZ_SEEDS="$corpus" "$binary"
    stage "$name for ${seconds} s (log: $log)"
    if "$binary" -max_total_time="$seconds" -timeout=30 -dict=fuzz/wire.dict \
        -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus" > "$log" 2>&1; then
        grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$log" || true
        stage_done
    else
        echo "$name failed; the input is in $crashes/, the log in $log:"
        tail -n 60 "$log"
        status=1
    fi
    # An empty folder would only clutter the tree.
    rmdir "$crashes" 2> /dev/null || true
done
exit "$status"
