#!/usr/bin/env bash
# Usage: bench/vnc_bench.sh [ROUNDS]
#
# The VNC bridge's benchmark: the frames per second that each viewer receives and the CPU that
# rdsvnc spends, at 1080x1920, for the test card (only the marker and the counter change) and
# for the moving gradient (every pixel changes on every frame), with 1 and 8 viewers.
#
# Baseline: the session's own rate and cost as a plain client sees it (rdsctl watch, which
# takes the listener's notices and reads nothing). In each round the baseline block runs, then
# the bridge's, on the same CPUs; the medians of the rounds are printed, baseline first, with
# the ratios. Viewers are LibVNCClient programs (tests/vnc) asking for Tight with JPEG, as
# noVNC does. ROUNDS defaults to 3; each row takes ROUNDS x about 20 s, with a line per round.
# CPUs: the daemon, the bridge (or the baseline client) and the viewers each get their own,
# from the first eight this shell may use (RDS_BENCH_CPUS=a,b,c,d,e,f,g,h picks them).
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

bench_build vnc-bench "the daemon, the client, the bridge and the viewer" \
    remotedesktopd rdsctl rdsvnc rds_vnc_viewer
daemon_bin="$build/bin/remotedesktopd"
client_bin="$build/bin/rdsctl"
bridge_bin="$build/bin/rdsvnc"
viewer_bin="$build/tests/vnc/rds_vnc_viewer"

source "$root/scripts/lib/ready.sh"
bench_cpus vnc_bench 8
daemon_cpus="${cpus[0]},${cpus[1]}"
bridge_cpus="${cpus[2]},${cpus[3]}"
viewer_cpus="${cpus[4]},${cpus[5]},${cpus[6]},${cpus[7]}"

bench_run_folder vnc-bench

# Baseline: rdsctl watch on the bridge's CPUs; prints "FPS CPU%".
measure_watch() {
    local socket="$1" out="$run/watch.out"
    taskset -c "$bridge_cpus" "$client_bin" --socket "$socket" watch --seconds $((window + 3)) \
        > "$out" 2>&1 &
    local pid=$!
    wait_for_line "$pid" "$out" "fps"
    sleep 1
    local t0 f0
    t0="$(cpu_ticks "$pid")"
    f0="$(grep -c ' fps ' "$out")"
    sleep "$window"
    local t1 frames
    t1="$(cpu_ticks "$pid")"
    # The frame counts of the whole seconds inside the window.
    frames="$(awk '/ fps / { n++; if (n > '"$f0"' && n <= '"$f0"' + '"$window"') s += $1 } END { print s / '"$window"' }' "$out")"
    wait "$pid"
    echo "$frames $(percent "$t0" "$t1")"
}

# The bridge with n viewers; prints "FPS CPU%": the viewers' median rate and the bridge's CPU.
measure_bridge() {
    local socket="$1" n="$2"
    local out="$run/bridge.out"
    taskset -c "$bridge_cpus" "$bridge_bin" --socket "$socket" --port 0 --grace 0 \
        --max-viewers 16 > "$out" 2> "$run/bridge.log" &
    local bridge=$!
    wait_for_line "$bridge" "$out" "rdsvnc ready" "$run/bridge.log"
    local port
    port="$(sed -n 's/.* port \([0-9]*\):.*/\1/p' "$out")"
    local viewers=() i
    bench_viewers "$n" "$port" --seconds $((window + 5)) --encodings "tight" --jpeg 1
    sleep 1
    local t0 starts=()
    t0="$(cpu_ticks "$bridge")"
    for i in $(seq "$n"); do starts+=("$(progress "$run/viewer-$i.out")"); done
    sleep "$window"
    local t1
    t1="$(cpu_ticks "$bridge")"
    # Each viewer's rate between its own two reports, which it stamps with its own clock.
    local rates=""
    for i in $(seq "$n"); do
        rates+="$(echo "${starts[i - 1]} $(progress "$run/viewer-$i.out")" |
            awk '{ print ($4 > $2) ? ($3 - $1) / ($4 - $2) : 0 }')"$'\n'
    done
    for pid in "${viewers[@]}"; do wait "$pid" || true; done
    kill -TERM "$bridge"
    wait "$bridge" || true
    local fps
    fps="$(printf '%s' "$rates" | median)"
    echo "$fps $(percent "$t0" "$t1")"
}

printf '%-9s %-8s %12s %10s %12s %11s %11s %9s\n' scene viewers "session fps" "viewer fps" \
    "fps ratio" "watch CPU" "bridge CPU" "CPU ratio"
for scene in card gradient; do
    socket="$run/$scene.sock"
    taskset -c "$daemon_cpus" "$daemon_bin" --socket "$socket" --scene "$scene" \
        > "$run/daemon.out" 2> "$run/daemon.log" &
    pids=($!)
    wait_for_line "${pids[0]}" "$run/daemon.out" "remotedesktopd ready" "$run/daemon.log"
    for n in 1 8; do
        base_fps=() base_cpu=() fps=() cpu=()
        row_started=$SECONDS
        for round in $(seq "$rounds"); do
            # On stderr, so that the table on stdout stays a table.
            echo "   ... $scene, $n viewer(s): round $round of $rounds ($(elapsed_since "$row_started"))" >&2
            read -r f c < <(measure_watch "$socket")
            base_fps+=("$f")
            base_cpu+=("$c")
            read -r f c < <(measure_bridge "$socket" "$n")
            fps+=("$f")
            cpu+=("$c")
        done
        bf="$(printf '%s\n' "${base_fps[@]}" | median)"
        bc="$(printf '%s\n' "${base_cpu[@]}" | median)"
        vf="$(printf '%s\n' "${fps[@]}" | median)"
        vc="$(printf '%s\n' "${cpu[@]}" | median)"
        printf '%-9s %-8s %12.1f %10.1f %12s %10s%% %10s%% %9s\n' "$scene" "$n" "$bf" "$vf" \
            "$(awk -v a="$vf" -v b="$bf" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
            "$bc" "$vc" \
            "$(awk -v a="$vc" -v b="$bc" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }')"
    done
    kill -TERM "${pids[0]}"
    wait "${pids[0]}" || true
    pids=()
done
echo "(CPU in percent of one core; fps ratio = viewer fps / session fps; $rounds rounds of ${window} s)"
