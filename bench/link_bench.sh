#!/usr/bin/env bash
# Usage: bench/link_bench.sh [ROUNDS [CELL...]]
#
# The bridge's two paths for browsers over links with the shape of real ones (scripts/lib/
# link.sh: the bridge and the browser in network namespaces of their own, joined by a VDE
# wirefilter): WebRTC in headless Chromium (?mode=webrtc) and noVNC in headless Chromium
# (?mode=vnc), the moving gradient at 1080x1920 and 30 fps with its stamp (remotedesktopd
# --stamp), 30 s a cell. Figures per cell: frames a second, p50 and p95 of a frame's age when
# it comes (its making to its arrival, bench/link_watch.mjs), the longest time without a new
# frame, and what was lost: the packets WebRTC's statistics count lost, the TCP segments the
# bridge's side sent again for noVNC.
#
# Cells: clean; 4 Mbit/s 40 ms; 2 Mbit/s 80 ms; 2 Mbit/s 80 ms 1% loss; 20 Mbit/s 20 ms 3%
# loss; 10 -> 1 -> 10 Mbit/s (20 ms, the dip 10 s from the 10th second); a 5 s outage (10
# Mbit/s 20 ms, from the 10th second); and a viewer on the bridge's side alone, then beside
# another on 2 Mbit/s 80 ms 1% loss. Delays are round trips, half each way; rates and losses
# hold both ways. The bridge runs as it is by default (--webrtc --fps 30, its own bitrate).
#
# Each round runs each cell's two paths, noVNC first in odd rounds and WebRTC first in even
# ones; the medians of the rounds are printed, then the targets. ROUNDS defaults to 1 (about
# 12 minutes a round); CELLs (clean 4M40 2M80 2M80L1 20M20L3 dip outage alone beside) pick
# some of the cells, all by default. CPUs: the daemon one, the bridge three, each Chromium two, from the
# first eight this shell may use (RDS_BENCH_CPUS=a,b,c,d,e,f,g,h picks them). Needs root.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/bench.sh"
script_help "$@"
rounds="${1:-1}"
bench_whole ROUNDS "$rounds"
all_cells=(clean 4M40 2M80 2M80L1 20M20L3 dip outage alone beside)
cells=("${@:2}")
[ ${#cells[@]} -gt 0 ] || cells=("${all_cells[@]}")
for cell in "${cells[@]}"; do
    [[ " ${all_cells[*]} " == *" $cell "* ]] || usage_error "no cell '$cell'"
done
[ "$(id -u)" -eq 0 ] || { echo "link_bench: network namespaces need root" >&2; exit 1; }
cd "$root"
seconds=30

bench_build link-bench "the daemon and the bridge" remotedesktopd rdsvnc
daemon_bin="$build/bin/remotedesktopd"
bridge_bin="$build/bin/rdsvnc"
watch_js="$root/bench/link_watch.mjs"

source "$root/scripts/lib/ready.sh"
source "$root/scripts/lib/link.sh"
bench_cpus link_bench 8
daemon_cpus="${cpus[0]}"
bridge_cpus="${cpus[1]},${cpus[2]},${cpus[3]}"
viewer_cpus=("${cpus[4]},${cpus[5]}" "${cpus[6]},${cpus[7]}")

bench_run_folder link-bench
trap 'link_down; bench_cleanup' EXIT
mkdir "$run/link"
# Not on loopback, the bridge asks for a password; the watcher types it in.
echo bench-link > "$run/password"
link_up "$run/link"

taskset -c "$daemon_cpus" "$daemon_bin" --socket "$run/daemon.sock" --scene gradient --fps 30 \
    --stamp > "$run/daemon.out" 2> "$run/daemon.log" &
pids+=($!)
wait_for_line "${pids[0]}" "$run/daemon.out" "remotedesktopd ready" "$run/daemon.log"

now_ms() { date +%s%3N; }
# The TCP segments sent again on the bridge's side so far.
retransmitted() {
    ip netns exec "$link_bridge_ns" awk '/^Tcp:/ { if (names) { print $13; exit } names = 1 }' \
        /proc/net/snmp
}
# link_figures RTT_MS KBIT LOSS: the link both ways.
link_figures() { link_shape both "$2" $(($1 / 2)) "$3"; }

# watch NAME NS CPUS PATH: a Chromium in NS watching PATH for $seconds s, into $run/NAME.*.
watch() {
    rm -rf "$run/$1".*
    ip netns exec "$2" taskset -c "$3" node "$watch_js" "http://$link_bridge_ip:5900/?mode=$4" \
        "$run/$1.profile" "$seconds" "$run/events" "$run/$1.ready" bench-link > "$run/$1.json" \
        2> "$run/$1.err" &
    watchers+=($!)
    pids+=($!)
}
wait_ready() {
    local i
    for i in $(seq 900); do
        [ -s "$run/$1.ready" ] && return 0
        kill -0 "$2" 2> /dev/null || break
        sleep 0.1
    done
    echo "link_bench: the watcher $1 did not start; see $run/$1.err:" >&2
    tail -n 20 "$run/$1.err" >&2
    exit 1
}

# One numeric field of a watcher's JSON line, "none" when it is missing or null.
field() { grep -o "\"$2\":[0-9.e+-]*" "$run/$1.json" | cut -d: -f2 | grep . || echo none; }

# measure CELL PATH: the cell's link, the bridge, one watcher on the viewer's side (two for
# "beside": the bad one there, the measured one on the bridge's side; "alone": that one only),
# the cell's changes of the link while they watch; exits on a failure. Prints "FPS P50 P95
# FREEZE LOST KEY DIP RECOVER LIVE" of the measured watcher (LOST over noVNC: the segments the
# bridge's side sent again, to every viewer).
measure() {
    local cell="$1" path="$2" name=view
    case "$cell" in
        clean) link_figures 0 0 0 ;;
        4M40) link_figures 40 4000 0 ;;
        2M80) link_figures 80 2000 0 ;;
        2M80L1 | beside) link_figures 80 2000 1 ;;
        20M20L3) link_figures 20 20000 3 ;;
        dip | outage) link_figures 20 10000 0 ;;
        alone) link_figures 0 0 0 ;;
    esac
    ip netns exec "$link_bridge_ns" taskset -c "$bridge_cpus" "$bridge_bin" \
        --socket "$run/daemon.sock" --listen "$link_bridge_ip" --port 5900 --grace 0 --webrtc \
        --password-file "$run/password" \
        --fps 30 --max-viewers 16 > "$run/bridge.out" 2> "$run/bridge.log" &
    local bridge=$!
    pids+=("$bridge")
    wait_for_line "$bridge" "$run/bridge.out" "rdsvnc ready" "$run/bridge.log"
    : > "$run/events"
    watchers=()
    case "$cell" in
        alone | beside)
            name=near
            watch near "$link_bridge_ns" "${viewer_cpus[0]}" "$path"
            [ "$cell" = beside ] && watch far "$link_viewer_ns" "${viewer_cpus[1]}" "$path"
            ;;
        *) watch view "$link_viewer_ns" "${viewer_cpus[0]}" "$path" ;;
    esac
    wait_ready "$name" "${watchers[0]}"
    local sent0
    sent0="$(retransmitted)"
    case "$cell" in
        dip)
            sleep 10
            echo "dip-start $(now_ms)" >> "$run/events"
            link_figures 20 1000 0
            sleep 10
            link_figures 20 10000 0
            echo "dip-end $(now_ms)" >> "$run/events"
            ;;
        outage)
            sleep 10
            link_cut on
            sleep 5
            link_cut off
            echo "return $(now_ms)" >> "$run/events"
            ;;
    esac
    local w
    for w in "${watchers[@]}"; do
        wait "$w" || { tail -n 20 "$run/$name.err" >&2; exit 1; }
    done
    local lost
    if [ "$path" = vnc ]; then lost=$(($(retransmitted) - sent0)); else lost="$(field "$name" lost)"; fi
    kill -TERM "$bridge"
    wait "$bridge" || true
    pids=("${pids[0]}")
    echo "$(field "$name" fps) $(field "$name" p50) $(field "$name" p95) $(field "$name" freezeMs)" \
        "$lost $(field "$name" keyFrames) $(field "$name" dipFps) $(field "$name" recoverMs)" \
        "$(field "$name" liveMs)"
}

# The median of the arguments, "none" when none is a number.
m() {
    local v
    v="$(printf '%s\n' "$@" | grep -v '^none$' || true)"
    if [ -z "$v" ]; then echo none; else printf '%s\n' "$v" | median; fi
}

declare -A label=([clean]="clean" [4M40]="4 Mbit/s 40 ms" [2M80]="2 Mbit/s 80 ms"
    [2M80L1]="2 Mbit/s 80 ms 1% loss" [20M20L3]="20 Mbit/s 20 ms 3% loss"
    [dip]="10 -> 1 -> 10 Mbit/s" [outage]="5 s outage" [alone]="near viewer alone"
    [beside]="near viewer, far on 2M80L1")
fields=(fps p50 p95 freeze lost key dip recover live)
declare -A got
started=$SECONDS
for r in $(seq "$rounds"); do
    for cell in "${cells[@]}"; do
        order=(vnc webrtc)
        ((r % 2)) || order=(webrtc vnc)
        for path in "${order[@]}"; do
            echo "   ... ${label[$cell]}, $path: round $r of $rounds ($(elapsed_since "$started"))" >&2
            measure "$cell" "$path" > "$run/figures"
            read -r -a values < "$run/figures"
            for i in "${!fields[@]}"; do
                got[$cell-$path-${fields[i]}]+="${values[i]} "
            done
        done
    done
done

declare -A result
for key in "${!got[@]}"; do
    # shellcheck disable=SC2086
    result[$key]="$(m ${got[$key]})"
done
ran() { [[ " ${cells[*]} " == *" $1 "* ]]; }
show() { [ "$2" = none ] && printf '%*s' "$1" - || printf "%$1.$3f" "$2"; }
printf '%-28s | %-33s | %-38s\n' "" "noVNC (Tight+JPEG over TCP)" "WebRTC (H.264 over UDP)"
printf '%-28s | %5s %5s %5s %6s %7s | %5s %5s %5s %6s %6s %5s\n' link fps p50 p95 freeze \
    resent fps p50 p95 freeze lost keys
for cell in "${cells[@]}"; do
    line="$(printf '%-28s |' "${label[$cell]}")"
    for path in vnc webrtc; do
        k="$cell-$path"
        line+=" $(show 5 "${result[$k-fps]}" 1) $(show 5 "${result[$k-p50]}" 0)"
        line+=" $(show 5 "${result[$k-p95]}" 0) $(show 6 "${result[$k-freeze]}" 0)"
        if [ "$path" = vnc ]; then
            line+=" $(show 7 "${result[$k-lost]}" 0) |"
        else
            line+=" $(show 6 "${result[$k-lost]}" 0) $(show 5 "${result[$k-key]}" 0)"
        fi
    done
    echo "$line"
done
for path in vnc webrtc; do
    ran dip || ran outage || break
    echo "$path: during the dip $(show 1 "${result[dip-$path-dip]}" 1) fps, full rate" \
        "$(show 1 "${result[dip-$path-recover]}" 0) ms after it; live" \
        "$(show 1 "${result[outage-$path-live]}" 0) ms after the outage"
done
echo "(medians of $rounds round(s) of $seconds s; p50/p95: a frame's age at its arrival, ms; freeze: the"
echo " longest time without a new frame, ms; resent: TCP segments the bridge's side sent again;"
echo " lost: RTP packets lost; keys: key frames decoded; the near viewer is on the bridge's side)"
echo
echo "WebRTC targets:"
r() { echo "${result[$1]:-none}"; }
# target LABEL VALUE OP LIMIT, for the cells that ran.
target() {
    local value="$2"
    [ "$value" = none ] || value="$(printf '%.4g' "$value")"
    bench_target "$1" "$value" "$3" "$4"
}
for cell in 2M80 2M80L1; do
    ran "$cell" || continue
    target "${label[$cell]}: frames a second" "$(r "$cell-webrtc-fps")" ">=" 25
    target "${label[$cell]}: longest freeze, ms" "$(r "$cell-webrtc-freeze")" "<=" 1000
    target "${label[$cell]}: age p95, ms" "$(r "$cell-webrtc-p95")" "<=" 200
done
ran 4M40 && target "4 Mbit/s 40 ms: frames a second" "$(r 4M40-webrtc-fps)" ">=" 28
ran 20M20L3 && target "20 Mbit/s 20 ms 3% loss: frames a second" "$(r 20M20L3-webrtc-fps)" ">=" 25
if ran dip; then
    target "the dip: longest freeze, ms" "$(r dip-webrtc-freeze)" "<=" 1000
    target "the dip: frames a second during it" "$(r dip-webrtc-dip)" ">=" 10
    target "the dip: full rate after its end, ms" "$(r dip-webrtc-recover)" "<=" 2000
fi
ran outage && target "the outage: live after the link's return, ms" "$(r outage-webrtc-live)" "<=" 1000
if ran alone && ran beside; then
    for f in fps p50; do
        target "two viewers: the near one's $f beside the far one / alone" \
            "$(awk -v a="$(r "beside-webrtc-$f")" -v b="$(r "alone-webrtc-$f")" \
                'BEGIN { print (a == "none" || b == "none" || b == 0) ? "none" : a / b }')" \
            "$([ $f = fps ] && echo ">=" || echo "<=")" "$([ $f = fps ] && echo 0.9 || echo 1.1)"
    done
fi
# At least noVNC's frames a second at a lower age (p50), or frames where noVNC shows none.
for cell in "${cells[@]}"; do
    wf="$(r "$cell-webrtc-fps")" w50="$(r "$cell-webrtc-p50")"
    vf="$(r "$cell-vnc-fps")" v50="$(r "$cell-vnc-p50")"
    bench_target "${label[$cell]}: WebRTC $(show 1 "$wf" 1) fps at $(show 1 "$w50" 0) ms against noVNC $(show 1 "$vf" 1) at $(show 1 "$v50" 0)" \
        "$(awk -v wf="$wf" -v w50="$w50" -v vf="$vf" -v v50="$v50" 'BEGIN {
            print (w50 != "none" && wf + 0 >= vf + 0 && (v50 == "none" || w50 + 0 < v50 + 0)) }')" \
        ">=" 1
done
