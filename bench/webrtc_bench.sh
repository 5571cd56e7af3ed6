#!/usr/bin/env bash
# The bridge's WebRTC benchmark, beside vnc_bench.sh: at 1080x1920, for the test card (a marker
# and a counter change) and the moving gradient (every pixel changes on every frame), at 30 and
# 60 fps, with 1 and 8 peers in headless Chromium: the frames each peer decodes per second,
# the bitrate it receives, its time to first frame from the page's start, and the bridge's CPU.
# Medians over the rounds (and over the peers within a round).
#   bench/webrtc_bench.sh [ROUNDS [BITRATE_KBPS]]    (default 3 rounds, 6000 kbit/s)
# CPUs: the daemon, the bridge and Chromium each get their own, from the first 15 this shell
# may use (RDS_BENCH_CPUS=a,b,...,o picks them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
rounds="${1:-3}"
bitrate="${2:-6000}"
sample=5

build="${RDS_BENCH_BUILD_DIR:-build/default}"
cmake --preset default -B "$build" > /dev/null
cmake --build "$build" -j "$(nproc)" --target remotedesktopd rdsvnc > /dev/null
daemon_bin="$build/bin/remotedesktopd"
bridge_bin="$build/bin/rdsvnc"
watch_js="$root/tests/vnc/webrtc_watch.mjs"

source "$root/scripts/lib/bench.sh"
source "$root/scripts/lib/ready.sh"
bench_cpus webrtc_bench 15
join() { local IFS=,; echo "$*"; }
daemon_cpus="$(join "${cpus[@]:0:2}")"
bridge_cpus="$(join "${cpus[@]:2:4}")"
browser_cpus="$(join "${cpus[@]:6:9}")"

bench_run_folder webrtc-bench

wait_for() {
    for _ in $(seq 900); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    echo "webrtc_bench: no $1" >&2
    exit 1
}
# One peer field of the watcher's JSON line, one line per peer.
field() { grep -o "\"$2\":[0-9.e+-]*" "$1" | cut -d: -f2; }

# The bridge with n peers; prints "FPS KBPS FIRST_MS CPU%".
measure() {
    local socket="$1" n="$2" fps="$3" round="$4"
    local out="$run/bridge.out" prefix="$run/peers-$round"
    rm -f "$prefix"-*
    taskset -c "$bridge_cpus" "$bridge_bin" --socket "$socket" --port 0 --grace 0 --webrtc \
        --fps "$fps" --bitrate "$bitrate" > "$out" 2> "$run/bridge.log" &
    local bridge=$!
    wait_for_line "$bridge" "$out" "rdsvnc ready" "$run/bridge.log"
    local port
    port="$(sed -n 's/.* port \([0-9]*\):.*/\1/p' "$out")"
    taskset -c "$browser_cpus" node "$watch_js" "http://127.0.0.1:$port/?mode=webrtc" \
        "$prefix" "$run/profile-$round" 60 "$n" "$sample" > "$prefix.json" 2> "$prefix.err" &
    local watcher=$!
    wait_for "$prefix-$((n - 1))-a.png"
    local t0 t1
    t0="$(cpu_ticks "$bridge")"
    sleep "$sample"
    t1="$(cpu_ticks "$bridge")"
    wait "$watcher" || { cat "$prefix.err" >&2; exit 1; }
    kill -TERM "$bridge"
    wait "$bridge" || true
    echo "$(field "$prefix.json" fps | median) $(field "$prefix.json" kbps | median)" \
        "$(field "$prefix.json" firstFrameMs | median)" \
        "$(awk -v a="$t0" -v b="$t1" -v t="$ticks_per_second" -v w="$sample" 'BEGIN { printf "%.1f", (b - a) * 100 / t / w }')"
}

printf '%-9s %4s %6s %11s %10s %15s %11s\n' scene fps peers "peer fps" "kbit/s" "first frame ms" "bridge CPU"
for scene in card gradient; do
    for fps in 30 60; do
        socket="$run/$scene-$fps.sock"
        taskset -c "$daemon_cpus" "$daemon_bin" --socket "$socket" --scene "$scene" --fps "$fps" \
            > "$run/daemon.out" 2> "$run/daemon.log" &
        pids=($!)
        wait_for_line "${pids[0]}" "$run/daemon.out" "remotedesktopd ready" "$run/daemon.log"
        for n in 1 8; do
            f=() k=() ff=() c=()
            for r in $(seq "$rounds"); do
                read -r a b d e < <(measure "$socket" "$n" "$fps" "$r")
                f+=("$a") k+=("$b") ff+=("$d") c+=("$e")
            done
            printf '%-9s %4s %6s %11.1f %10.0f %15.0f %10s%%\n' "$scene" "$fps" "$n" \
                "$(printf '%s\n' "${f[@]}" | median)" "$(printf '%s\n' "${k[@]}" | median)" \
                "$(printf '%s\n' "${ff[@]}" | median)" "$(printf '%s\n' "${c[@]}" | median)"
        done
        kill -TERM "${pids[0]}"
        wait "${pids[0]}" || true
        pids=()
    done
done
