#!/usr/bin/env bash
# Usage: scripts/bench.sh [--cpus=A,B] [--daemon=PATH] [--client=PATH] [Google Benchmark flags]
#
# Builds the benchmarks with the default preset and runs them all, one after the other (the
# bridge's TLS, bench/tls_bench.sh, the VNC bridge's, bench/vnc_bench.sh and
# bench/webrtc_bench.sh, the browsers' two paths over shaped links, bench/link_bench.sh (as
# root), and the recorders', bench/record_bench.sh, last: they pick CPUs of their own). Each
# pins its processes (to two CPUs: the first two this shell may use, or --cpus=A,B), alternates
# its baseline and its subject in blocks of one run, and closes with the medians, their ratio
# and its target, judged on the unrounded figures. It closes with "N of M targets met" and the targets missed, and
# exits non-zero when a benchmark run failed (a missed target alone does not fail it: the
# figures of a shared machine vary).
# --daemon and --client measure another build's remotedesktopd and rdsctl (an older one, say).
# RDS_BENCH_BUILD_DIR names another build directory than build/default.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
script_help "$@"
cd "$root"

scripts/deps.sh

build="${RDS_BENCH_BUILD_DIR:-build/default}"
run_stage "Configuring in $build" "$build/bench-configure.log" cmake --preset default -B "$build"
run_stage "Building the benchmarks" "$build/bench-build.log" \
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

scratch="$(mktemp -d "${TMPDIR:-/tmp}/rds-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# Each closing line with a target adds "met LABEL" or "MISSED LABEL" here.
export RDS_BENCH_VERDICTS="$scratch/verdicts"
: > "$RDS_BENCH_VERDICTS"

# Google Benchmark prints "***WARNING*** Library was built as DEBUG" in the context of every
# benchmark: this says once what it means and drops the repeats.
debug_note() {
    local line
    while IFS= read -r line; do
        if [[ "$line" == *"Library was built as DEBUG"* ]]; then
            [ -e "$scratch/debug-noted" ] && continue
            : > "$scratch/debug-noted"
            cat <<'NOTE'
Note: Google Benchmark warns "Library was built as DEBUG. Timings may be affected." Debian's
      libbenchmark is compiled without NDEBUG; the warning is about that library, not about this
      project's code, which is built optimised (RelWithDebInfo). The figures below are medians of
      single operations timed by our own code with steady_clock, the baseline and the subject
      alike, so the library's slower bookkeeping around them does not enter them. (Said once.)
NOTE
            continue
        fi
        printf '%s\n' "$line"
    done
}

status=0
failed=()
run() {
    local title="$1" target="$2"
    shift 2
    local started=$SECONDS
    printf '\n=== %s\n    target: %s\n' "$title" "$target"
    # Standard error through the note's filter; standard output straight to where it goes.
    local result=0
    { "$@" 2>&1 1>&3 3>&- | debug_note >&2 || result=${PIPESTATUS[0]}; } 3>&1
    if [ "$result" -ne 0 ]; then
        status=1
        failed+=("$title")
    fi
    echo "    ($(elapsed_since "$started"))"
}

run "transport: two-way call vs raw socketpair round trip of the same bytes" \
    "ratio <= 1.1 on one CPU, <= 1.3 on two CPUs (small parcel and one descriptor)" \
    "$build/bench/transport_bench" ${common[@]+"${common[@]}"}
run "service calls from a client process vs raw round trip, daemon with its audit file" \
    "captureScreen on one CPU within raw + 3 us; rdsctl capture -o of a whole frame <= 30 ms;
    watch: the daemon's CPU per continuous frame below a memcpy of one frame (only what changed)" \
    "$build/bench/capture_bench" ${programs[@]+"${programs[@]}"} ${common[@]+"${common[@]}"}
run "reading a mapped 1080x1920 frame vs a memcpy of it" \
    "the client's decode of an RGBA_8888 frame at >= 0.9x the speed of memcpy" \
    "$build/bench/frame_read_bench" ${common[@]+"${common[@]}"}
run "eight clients at once vs one" \
    "eight together make at least as many calls per second as one (ratio >= 1)" \
    "$build/bench/clients_bench" ${programs[@]+"${programs[@]}"} ${common[@]+"${common[@]}"}
run "the bridge's TLS: a request over a full and a resumed handshake, vs in the clear" \
    "a full handshake and its request within 10 ms on loopback" \
    bench/tls_bench.sh
run "the VNC bridge: viewers' frames per second and its CPU, vs a plain watching client" \
    "reported, no target: viewer fps against the session's, bridge CPU against rdsctl watch's" \
    bench/vnc_bench.sh
run "the bridge's WebRTC path against its VNC path, in the same rounds on the same CPUs" \
    "60 fps full motion: >= 58 frames decoded a second, <= 8 Mbit/s, arrival p95 <= 15 ms;
    test card <= 0.3 Mbit/s; 8 peers <= 1.3x one peer's CPU; first frame <= 500 ms;
    full motion: VNC's bytes >= 5x WebRTC's" \
    bench/webrtc_bench.sh
if [ "$(id -u)" -eq 0 ]; then
    run "the browsers' two paths over shaped links: clean, slow, lossy, a dip, an outage, two viewers" \
        "WebRTC at 2 Mbit/s 80 ms (1% loss too): >= 25 fps, no freeze over 1 s, p95 <= 200 ms;
    4 Mbit/s 40 ms: >= 28 fps; 20 Mbit/s 20 ms 3% loss: >= 25 fps; 10 -> 1 -> 10 Mbit/s: no
    freeze over 1 s, >= 10 fps in the dip, full rate within 2 s; live within 1 s of an outage's
    end; a viewer beside one on a bad link within 10% of it alone; every cell: noVNC's fps at
    least, at lower latency" \
        bench/link_bench.sh
else
    echo "(bench/link_bench.sh left out: its network namespaces need root)"
fi
run "the recorders: rdsctl record's CPU and bytes a second, rdsvnc with and without --record-dir" \
    "reported, no target: the recorder against rdsctl watch, the bridge against itself" \
    bench/record_bench.sh

met="$(grep -c '^met ' "$RDS_BENCH_VERDICTS" || true)"
all="$(grep -c '' "$RDS_BENCH_VERDICTS" || true)"
echo
echo "== $met of $all targets met"
grep '^MISSED ' "$RDS_BENCH_VERDICTS" | sed 's/^MISSED /   missed: /' || true
if [ "$status" -ne 0 ]; then
    printf '   a run failed: %s\n' "${failed[@]}" >&2
fi
exit "$status"
