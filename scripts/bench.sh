#!/usr/bin/env bash
# Builds the benchmarks with the default preset and runs them all, one after the other (the VNC
# bridge's, bench/vnc_bench.sh, last: it picks CPUs of its own). Each pins its processes (to two
# CPUs: the first two this shell may use, or --cpus=A,B), alternates its baseline and its
# subject in blocks of one run, and closes with the medians, their ratio and its target. Exits
# non-zero when a benchmark run fails; a missed target is printed as MISSED.
#   scripts/bench.sh [--cpus=A,B] [--daemon=PATH] [--client=PATH] [Google Benchmark flags]
# --daemon and --client measure another build's remotedesktopd and rdsctl (an older one, say).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/deps.sh

build="${RDS_BENCH_BUILD_DIR:-build/default}"
cmake --preset default -B "$build" > /dev/null
cmake --build "$build" --target rds_benchmarks -j "$(nproc)"

# Each benchmark takes the options that concern it.
common=()
programs=()
for arg in "$@"; do
    case "$arg" in
        --daemon=* | --client=*) programs+=("$arg") ;;
        *) common+=("$arg") ;;
    esac
done

status=0
run() {
    local title="$1" target="$2"
    shift 2
    printf '\n=== %s\n    target: %s\n' "$title" "$target"
    "$@" || status=1
}

run "transport: two-way call vs raw socketpair round trip of the same bytes" \
    "ratio <= 1.1 on one CPU, <= 1.3 on two CPUs (small parcel and one descriptor)" \
    "$build/bench/transport_bench" "${common[@]}"
run "service calls from a client process vs raw round trip, daemon with its audit file" \
    "captureScreen on one CPU within raw + 3 us; rdsctl capture -o of a whole frame <= 30 ms;
    watch: the daemon's CPU per continuous frame below a memcpy of one frame (only what changed)" \
    "$build/bench/capture_bench" "${programs[@]}" "${common[@]}"
run "reading a mapped 1080x1920 frame vs a memcpy of it" \
    "the client's decode of an RGBA_8888 frame at >= 0.9x the speed of memcpy" \
    "$build/bench/frame_read_bench" "${common[@]}"
run "eight clients at once vs one" \
    "eight together make at least as many calls per second as one (ratio >= 1)" \
    "$build/bench/clients_bench" "${programs[@]}" "${common[@]}"
run "the VNC bridge: viewers' frames per second and its CPU, vs a plain watching client" \
    "reported, no target: viewer fps against the session's, bridge CPU against rdsctl watch's" \
    bench/vnc_bench.sh
exit "$status"
