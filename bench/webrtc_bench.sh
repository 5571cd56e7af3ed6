#!/usr/bin/env bash
# Usage: bench/webrtc_bench.sh [ROUNDS [BITRATE_KBPS]]
#
# The bridge's WebRTC path against its VNC path, at 1080x1920, for the test card (a marker and
# a counter change) and the moving gradient (every pixel changes on every frame), at 30 and
# 60 fps, with 1 and 8 peers: the frames each peer gets per second, the bytes it receives, the
# latency from a frame's making to its arrival (p50 and p95), the bridge's CPU and, for WebRTC,
# the time from the page's start to its first frame. WebRTC's CPU is the bridge's with its
# peers' media processes (rdsvnc-webrtc-peer, one a peer), whose own CPU and resident memory
# (medians over the peers) are given apart as well.
#
# Latency: the daemon draws each frame's wall-clock time into it (remotedesktopd --stamp); a
# VNC viewer (LibVNCClient, Tight with JPEG as noVNC asks) reads it when the frame's update is
# in, the page when the frame's last RTP packet has arrived (requestVideoFrameCallback's
# receiveTime), each against its own clock on this machine. Bytes: what the VNC viewer read
# (/proc/PID/io), what the page's statistics count as received.
#
# In each round the VNC block runs, then the WebRTC block, on the same CPUs; the medians of the
# rounds (and of the peers within a round) are printed with the bytes' ratio, and the targets
# are judged on the unrounded medians. ROUNDS defaults to 3, BITRATE_KBPS (the encoder's most)
# to 6000. CPUs: the daemon one, the bridge three, the viewers (or Chromium) four, from the
# first eight this shell may use (RDS_BENCH_CPUS=a,b,c,d,e,f,g,h picks them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/bench.sh"
script_help "$@"
[ $# -le 2 ] || usage_error "ROUNDS and BITRATE_KBPS at most"
rounds="${1:-3}"
bitrate="${2:-6000}"
bench_whole ROUNDS "$rounds"
bench_whole BITRATE_KBPS "$bitrate"
cd "$root"
sample=5

bench_build webrtc-bench "the daemon, the bridge and the viewer" \
    remotedesktopd rdsvnc rds_vnc_viewer
daemon_bin="$build/bin/remotedesktopd"
bridge_bin="$build/bin/rdsvnc"
viewer_bin="$build/tests/vnc/rds_vnc_viewer"
watch_js="$root/tests/vnc/webrtc_watch.mjs"

source "$root/scripts/lib/ready.sh"
bench_cpus webrtc_bench 8
daemon_cpus="${cpus[0]}"
bridge_cpus="${cpus[1]},${cpus[2]},${cpus[3]}"
viewer_cpus="${cpus[4]},${cpus[5]},${cpus[6]},${cpus[7]}"

bench_run_folder webrtc-bench

wait_for() {
    for _ in $(seq 900); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    echo "webrtc_bench: no $1" >&2
    exit 1
}
# One numeric field of the watcher's JSON line, one line per peer.
field() { grep -o "\"$2\":[0-9.e+-]*" "$1" | cut -d: -f2; }
read_bytes() { awk '/^rchar:/ { print $2 }' "/proc/$1/io"; }
# The bridge's peers' media processes, one a line.
media_pids() { ps -o pid= --ppid "$1" | tr -d ' '; }
# The CPU ticks of the processes named, those that have ended counting none.
ticks_of() {
    local total=0 pid
    for pid in "$@"; do total=$((total + $(cpu_ticks "$pid" 2> /dev/null || echo 0))); done
    echo "$total"
}

start_bridge() {
    taskset -c "$bridge_cpus" "$bridge_bin" --socket "$1" --port 0 --grace 0 --max-viewers 16 \
        "${@:2}" > "$run/bridge.out" 2> "$run/bridge.log" &
    bridge=$!
    wait_for_line "$bridge" "$run/bridge.out" "rdsvnc ready" "$run/bridge.log"
    port="$(sed -n 's/.* port \([0-9]*\):.*/\1/p' "$run/bridge.out")"
}
stop_bridge() {
    kill -TERM "$bridge"
    wait "$bridge" || true
}

# The VNC path with n viewers; prints "FPS KBPS P50 P95 CPU%" (medians over the viewers).
measure_vnc() {
    local socket="$1" n="$2" viewers=() i
    start_bridge "$socket"
    bench_viewers "$n" "$port" --seconds $((sample + 3)) --encodings tight --jpeg 1 --stamp 1
    sleep 1
    local t0 t1 starts=() bytes0=() rates="" kbps=""
    t0="$(cpu_ticks "$bridge")"
    for i in $(seq "$n"); do
        starts+=("$(progress "$run/viewer-$i.out")")
        bytes0+=("$(read_bytes "${viewers[i - 1]}")")
    done
    sleep "$sample"
    t1="$(cpu_ticks "$bridge")"
    for i in $(seq "$n"); do
        rates+="$(echo "${starts[i - 1]} $(progress "$run/viewer-$i.out")" |
            awk '{ print ($4 > $2) ? ($3 - $1) / ($4 - $2) : 0 }')"$'\n'
        kbps+="$(awk -v a="${bytes0[i - 1]}" -v b="$(read_bytes "${viewers[i - 1]}")" \
            -v w="$sample" 'BEGIN { print (b - a) * 8 / w / 1000 }')"$'\n'
    done
    for pid in "${viewers[@]}"; do wait "$pid" || true; done
    stop_bridge
    local lat
    lat="$(cat "$run"/viewer-*.out | grep '^latency ')"
    echo "$(printf '%s' "$rates" | median) $(printf '%s' "$kbps" | median)" \
        "$(echo "$lat" | awk '{ print $4 }' | median) $(echo "$lat" | awk '{ print $6 }' | median)" \
        "$(percent "$t0" "$t1" "$sample")"
    rm -f "$run"/viewer-*
}

# The WebRTC path with n peers in one Chromium; prints "FPS KBPS P50 P95 CPU% FIRST_MS".
measure_webrtc() {
    local socket="$1" n="$2" fps="$3" prefix="$run/peers"
    rm -rf "$prefix"-* "$run/profile"
    start_bridge "$socket" --webrtc --fps "$fps" --bitrate "$bitrate"
    # The pages sample a little longer than the bridge's CPU is read, so that their media
    # processes are all there at both readings.
    RDS_WATCH_STAMP=1 taskset -c "$viewer_cpus" node "$watch_js" "http://127.0.0.1:$port/?mode=webrtc" \
        "$prefix" "$run/profile" 60 "$n" "$((sample + 2))" > "$prefix.json" 2> "$prefix.err" &
    local watcher=$!
    wait_for "$prefix-$((n - 1))-a.png"
    local t0 t1 media m0=() mcpu="" mrss="" i
    mapfile -t media < <(media_pids "$bridge")
    for i in "${media[@]}"; do m0+=("$(ticks_of "$i")"); done
    t0="$(ticks_of "$bridge" "${media[@]}")"
    sleep "$sample"
    t1="$(ticks_of "$bridge" "${media[@]}")"
    for i in "${!media[@]}"; do
        mcpu+="$(percent "${m0[i]}" "$(ticks_of "${media[i]}")" "$sample")"$'\n'
        mrss+="$(awk '/^VmRSS:/ { print $2 / 1024 }' "/proc/${media[i]}/status" 2> /dev/null || true)"$'\n'
    done
    wait "$watcher" || { cat "$prefix.err" >&2; exit 1; }
    stop_bridge
    echo "$(field "$prefix.json" fps | median) $(field "$prefix.json" kbps | median)" \
        "$(field "$prefix.json" arrivalP50 | median) $(field "$prefix.json" arrivalP95 | median)" \
        "$(percent "$t0" "$t1" "$sample") $(field "$prefix.json" firstFrameMs | median)" \
        "$(printf '%s' "${mcpu:-0}" | median) $(printf '%s' "${mrss:-0}" | median)"
}

# target LABEL VALUE OP LIMIT: prints the verdict and records it for scripts/bench.sh.
target() {
    local verdict
    verdict="$(awk -v v="$2" -v l="$4" -v op="$3" \
        'BEGIN { print ((op == "<=") ? (v <= l) : (v >= l)) ? "met" : "MISSED" }')"
    printf '  %-62s %8.4g (target %s %s): %s\n' "$1" "$2" "$3" "$4" "$verdict"
    if [ -n "${RDS_BENCH_VERDICTS:-}" ]; then echo "$verdict $1" >> "$RDS_BENCH_VERDICTS"; fi
}

m() { printf '%s\n' "$@" | median; }
declare -A result
printf '%-8s %3s %5s | %-35s | %-59s | %s\n' "" "" "" "VNC (Tight+JPEG)" "WebRTC (H.264)" "bytes"
printf '%-8s %3s %5s | %6s %7s %5s %5s %6s | %6s %7s %5s %5s %6s %7s %6s %7s | %s\n' scene fps peers \
    fps kbit/s p50 p95 CPU fps kbit/s p50 p95 CPU first "peer" "peerMB" "VNC/WebRTC"
for scene in card gradient; do
    for fps in 30 60; do
        socket="$run/$scene-$fps.sock"
        taskset -c "$daemon_cpus" "$daemon_bin" --socket "$socket" --scene "$scene" --fps "$fps" \
            --stamp > "$run/daemon.out" 2> "$run/daemon.log" &
        pids=($!)
        wait_for_line "${pids[0]}" "$run/daemon.out" "remotedesktopd ready" "$run/daemon.log"
        for n in 1 8; do
            vf=() vk=() v50=() v95=() vc=() wf=() wk=() w50=() w95=() wc=() wff=() wm=() wr=()
            started=$SECONDS
            for r in $(seq "$rounds"); do
                echo "   ... $scene at $fps fps, $n peer(s): round $r of $rounds ($(elapsed_since "$started"))" >&2
                read -r a b c d e < <(measure_vnc "$socket" "$n")
                vf+=("$a") vk+=("$b") v50+=("$c") v95+=("$d") vc+=("$e")
                read -r a b c d e f g h < <(measure_webrtc "$socket" "$n" "$fps")
                wf+=("$a") wk+=("$b") w50+=("$c") w95+=("$d") wc+=("$e") wff+=("$f") wm+=("$g")
                wr+=("$h")
            done
            key="$scene-$fps-$n"
            result[$key-wf]="$(m "${wf[@]}")" result[$key-wk]="$(m "${wk[@]}")"
            result[$key-w95]="$(m "${w95[@]}")" result[$key-wc]="$(m "${wc[@]}")"
            result[$key-wff]="$(m "${wff[@]}")" result[$key-vk]="$(m "${vk[@]}")"
            printf '%-8s %3s %5s | %6.1f %7.0f %5.0f %5.0f %5.1f%% | %6.1f %7.0f %5.0f %5.0f %5.1f%% %5.0fms %5.1f%% %7.1f | %.1f\n' \
                "$scene" "$fps" "$n" "$(m "${vf[@]}")" "${result[$key-vk]}" "$(m "${v50[@]}")" \
                "$(m "${v95[@]}")" "$(m "${vc[@]}")" "${result[$key-wf]}" "${result[$key-wk]}" \
                "$(m "${w50[@]}")" "${result[$key-w95]}" "${result[$key-wc]}" "${result[$key-wff]}" \
                "$(m "${wm[@]}")" "$(m "${wr[@]}")" \
                "$(awk -v a="${result[$key-vk]}" -v b="${result[$key-wk]}" 'BEGIN { print (b > 0) ? a / b : 0 }')"
        done
        kill -TERM "${pids[0]}"
        wait "${pids[0]}" || true
        pids=()
    done
done
echo "(medians of $rounds rounds of ${sample} s; kbit/s received by one peer; p50 and p95 in ms from"
echo " a frame's making to its arrival; CPU of the bridge (for WebRTC, with its peers' media"
echo " processes) in percent of one core; first: WebRTC's first frame after the page's start; peer"
echo " and peerMB: one peer's media process's CPU and resident MB; WebRTC at most $bitrate kbit/s)"
echo
echo "WebRTC targets:"
target "gradient 60 fps, 1 peer: frames decoded a second" "${result[gradient-60-1-wf]}" ">=" 58
target "gradient 60 fps, 1 peer: kbit/s" "${result[gradient-60-1-wk]}" "<=" 8000
target "gradient 60 fps, 1 peer: arrival latency p95, ms" "${result[gradient-60-1-w95]}" "<=" 15
for fps in 30 60; do
    target "test card $fps fps, 1 peer: kbit/s" "${result[card-$fps-1-wk]}" "<=" 300
done
for scene in card gradient; do
    for fps in 30 60; do
        # With the peers' media processes, each of which runs its own GLib loops and timers.
        target "$scene $fps fps: bridge CPU with 8 peers / with 1" \
            "$(awk -v a="${result[$scene-$fps-8-wc]}" -v b="${result[$scene-$fps-1-wc]}" \
                'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }')" "<=" 1.4
    done
done
target "first frame after the page opens, ms (card 30 fps, 1 peer)" "${result[card-30-1-wff]}" "<=" 500
for fps in 30 60; do
    target "gradient $fps fps, 1 peer: VNC's bytes / WebRTC's" \
        "$(awk -v a="${result[gradient-$fps-1-vk]}" -v b="${result[gradient-$fps-1-wk]}" \
            'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')" ">=" 5
done
