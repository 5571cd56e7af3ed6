#!/usr/bin/env bash
# Usage: bench/record_bench.sh [ROUNDS]
#
# The recorders' benchmark, beside vnc_bench.sh, at 1080x1920 and 30 fps, for the test card (only
# the marker and the counter change) and the moving gradient (every pixel changes on every
# frame):
#   - rdsctl record (x264 into Matroska, then vp8 into WebM): its CPU and the bytes a second its
#     file grows by, against rdsctl watch in the same round on the same CPUs (the session's
#     reading without the encoding);
#   - rdsvnc with one VNC viewer, without and then with --record-dir: the bridge's CPU and the
#     viewer's frames a second, so that the recording's cost to the bridge and to its viewer
#     is a paired ratio.
# Medians over the rounds. ROUNDS defaults to 3; a row takes ROUNDS x about 10 s.
# CPUs: the daemon, the recorder (or the bridge) and the viewer each get their own, from the
# first six this shell may use (RDS_BENCH_CPUS=a,b,c,d,e,f picks them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/bench.sh"
script_help "$@"
[ $# -le 1 ] || usage_error "one ROUNDS at most"
rounds="${1:-3}"
bench_whole ROUNDS "$rounds"
cd "$root"
window=5

bench_build record-bench "the daemon, the client, the bridge and the viewer" \
    remotedesktopd rdsctl rdsvnc rds_vnc_viewer
daemon_bin="$build/bin/remotedesktopd"
client_bin="$build/bin/rdsctl"
bridge_bin="$build/bin/rdsvnc"
viewer_bin="$build/tests/vnc/rds_vnc_viewer"

source "$root/scripts/lib/ready.sh"
bench_cpus record_bench 6
daemon_cpus="${cpus[0]},${cpus[1]}"
subject_cpus="${cpus[2]},${cpus[3]}"
viewer_cpus="${cpus[4]},${cpus[5]}"

bench_run_folder record-bench

size() { stat -c %s "$1" 2> /dev/null || echo 0; }

# rdsctl with COMMAND's arguments on the subject's CPUs, a second in; prints "CPU% BYTES/S" (the
# bytes of FILE, when given).
measure_client() {
    local socket="$1" file="$2"
    shift 2
    local out="$run/client.out"
    rm -f "$file"
    taskset -c "$subject_cpus" "$client_bin" --socket "$socket" "$@" --seconds $((window + 3)) \
        > "$out" 2>&1 &
    local pid=$!
    wait_for_line "$pid" "$out" "fps"
    sleep 1
    local t0 b0 t1 b1
    t0="$(cpu_ticks "$pid")"
    b0="$(size "$file")"
    sleep "$window"
    t1="$(cpu_ticks "$pid")"
    b1="$(size "$file")"
    wait "$pid" || { cat "$out" >&2; exit 1; }
    echo "$(percent "$t0" "$t1") $(((b1 - b0) / window))"
}

# The bridge with one viewer and ARGS; prints "CPU% FPS".
measure_bridge() {
    local socket="$1"
    shift
    local out="$run/bridge.out"
    taskset -c "$subject_cpus" "$bridge_bin" --socket "$socket" --port 0 --grace 0 "$@" \
        > "$out" 2> "$run/bridge.log" &
    local bridge=$!
    wait_for_line "$bridge" "$out" "rdsvnc ready" "$run/bridge.log"
    local port
    port="$(sed -n 's/.* port \([0-9]*\):.*/\1/p' "$out")"
    taskset -c "$viewer_cpus" "$viewer_bin" --port "$port" --seconds $((window + 4)) \
        --encodings "tight" --jpeg 1 > "$run/viewer.out" 2> "$run/viewer.err" &
    local viewer=$!
    wait_for_line "$viewer" "$run/viewer.out" "progress" "$run/viewer.err"
    sleep 1
    local t0 start t1
    t0="$(cpu_ticks "$bridge")"
    start="$(progress "$run/viewer.out")"
    sleep "$window"
    t1="$(cpu_ticks "$bridge")"
    local fps
    fps="$(echo "$start $(progress "$run/viewer.out")" | awk '{ print ($4 > $2) ? ($3 - $1) / ($4 - $2) : 0 }')"
    wait "$viewer" || true
    kill -TERM "$bridge"
    wait "$bridge" || true
    echo "$(percent "$t0" "$t1") $fps"
}

printf '%-9s %-24s %10s %12s %12s\n' scene subject CPU "bytes/s" "viewer fps"
for scene in card gradient; do
    socket="$run/$scene.sock"
    taskset -c "$daemon_cpus" "$daemon_bin" --socket "$socket" --scene "$scene" --fps 30 \
        > "$run/daemon.out" 2> "$run/daemon.log" &
    pids=($!)
    wait_for_line "${pids[0]}" "$run/daemon.out" "remotedesktopd ready" "$run/daemon.log"
    watch_cpu=() mkv_cpu=() mkv_bytes=() webm_cpu=() webm_bytes=()
    plain_cpu=() plain_fps=() rec_cpu=() rec_fps=()
    for round in $(seq "$rounds"); do
        echo "   ... $scene: round $round of $rounds" >&2
        read -r c _ < <(measure_client "$socket" "" watch)
        watch_cpu+=("$c")
        read -r c b < <(measure_client "$socket" "$run/r.mkv" record -o "$run/r.mkv" --fps 30)
        mkv_cpu+=("$c") mkv_bytes+=("$b")
        read -r c b < <(measure_client "$socket" "$run/r.webm" record -o "$run/r.webm" --fps 30)
        webm_cpu+=("$c") webm_bytes+=("$b")
        read -r c f < <(measure_bridge "$socket")
        plain_cpu+=("$c") plain_fps+=("$f")
        rm -rf "$run/recordings" && mkdir "$run/recordings"
        read -r c f < <(measure_bridge "$socket" --record-dir "$run/recordings")
        rec_cpu+=("$c") rec_fps+=("$f")
    done
    m() { printf '%s\n' "$@" | median; }
    printf '%-9s %-24s %9s%% %12s %12s\n' "$scene" "rdsctl watch" "$(m "${watch_cpu[@]}")" - -
    printf '%-9s %-24s %9s%% %12s %12s\n' "$scene" "rdsctl record .mkv x264" "$(m "${mkv_cpu[@]}")" "$(m "${mkv_bytes[@]}")" -
    printf '%-9s %-24s %9s%% %12s %12s\n' "$scene" "rdsctl record .webm vp8" "$(m "${webm_cpu[@]}")" "$(m "${webm_bytes[@]}")" -
    printf '%-9s %-24s %9s%% %12s %12.1f\n' "$scene" "rdsvnc, 1 viewer" "$(m "${plain_cpu[@]}")" - "$(m "${plain_fps[@]}")"
    printf '%-9s %-24s %9s%% %12s %12.1f\n' "$scene" "  ... with --record-dir" "$(m "${rec_cpu[@]}")" - "$(m "${rec_fps[@]}")"
    kill -TERM "${pids[0]}"
    wait "${pids[0]}" || true
    pids=()
done
