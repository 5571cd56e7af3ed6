#!/usr/bin/env bash
# Usage: scripts/view.sh [--port N] [OPTIONS] [-- BRIDGE OPTIONS]
#
# Shows the simulated device to a VNC viewer and a web browser: builds the daemon and the
# bridge, starts both on private sockets, prints the addresses to open, and runs until Ctrl-C.
#   scripts/view.sh                        the test card on port 5900
#   scripts/view.sh --port 5901 --format rgb565 --orientation 90
#   scripts/view.sh --webrtc --bitrate 4000 -- --fps 60
# --port N picks the bridge's port (0: any free one). Each other option goes to the program
# whose --help lists it: the daemon's panel (--panel, --orientation, --format, --image, --fps)
# to remotedesktopd, WebRTC, TLS, passwords and recordings (--webrtc, --tls-cert, ...) to
# rdsvnc. Those that both take (--fps, --log-level, --log-filter) go to the daemon, and after
# "--" to the bridge. It builds in build/default, as scripts/test.sh does; BUILD_DIR names
# another directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/ready.sh"
script_help "$@"
cd "$root"

port=5900
given=()
bridge_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --port) [ $# -ge 2 ] || usage_error "--port needs N"; port="$2"; shift 2 ;;
        --port=*) port="${1#--port=}"; shift ;;
        --) shift; bridge_args+=("$@"); break ;;
        *) given+=("$1"); shift ;;
    esac
done

scripts/deps.sh

build="$(realpath -m "${BUILD_DIR:-$root/build/default}")"
run_stage "Configuring in $build" "$build/view-configure.log" \
    cmake --preset default -B "$build"
run_stage "Building the daemon and the bridge" "$build/view-build.log" \
    cmake --build "$build" -j "$(nproc)" --target remotedesktopd rdsvnc

# The long options that a program's --help lists, each as "NAME 1" when it takes an argument
# and "NAME 0" when not (OptionParser's layout: "  -p, --port N   text").
long_options() {
    "$1" --help | sed -n -E 's/^  (-[[:alnum:]], |    )--([[:alnum:]-]+)( [^ ]+)?.*/\2 \3/p' |
        awk '{ print $1, ($2 != "" ? 1 : 0) }'
}
declare -A daemon_takes bridge_takes
while read -r name takes; do daemon_takes[$name]=$takes; done \
    < <(long_options "$build/bin/remotedesktopd")
while read -r name takes; do bridge_takes[$name]=$takes; done < <(long_options "$build/bin/rdsvnc")

# Each option (and its argument) to the program that knows it; the daemon reports the others.
daemon_args=()
set -- ${given[@]+"${given[@]}"}
while [ $# -gt 0 ]; do
    option="$1"
    name="${option#--}"
    name="${name%%=*}"
    count=1
    if [[ "$option" == --* && -z "${daemon_takes[$name]+set}" && -n "${bridge_takes[$name]+set}" ]]; then
        [[ "$option" != *=* && "${bridge_takes[$name]}" == 1 ]] && count=2
        [ $# -ge "$count" ] || usage_error "$option needs an argument"
        bridge_args+=("${@:1:count}")
    else
        [[ "$option" == --* && "$option" != *=* && "${daemon_takes[$name]:-0}" == 1 ]] && count=2
        [ $# -ge "$count" ] || usage_error "$option needs an argument"
        daemon_args+=("${@:1:count}")
    fi
    shift "$count"
done

run="$(mktemp -d "${TMPDIR:-/tmp}/remotedesktop-view.XXXXXX")"
chmod 755 "$run"
socket="$run/remotedesktop.sock"

pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap stop_all EXIT
trap 'echo; echo "== Stopping"; exit 0' INT TERM

# Waits up to 60 seconds for a line that a process prints when it is ready.

echo "== Starting the daemon on $socket"
"$build/bin/remotedesktopd" --socket "$socket" --audit "$run/audit.jsonl" \
    ${daemon_args[@]+"${daemon_args[@]}"} > "$run/daemon.out" 2> "$run/daemon.log" &
pids+=($!)
wait_for_line "$!" "$run/daemon.out" "remotedesktopd ready on" "$run/daemon.log"

echo "== Starting the bridge"
"$build/bin/rdsvnc" --socket "$socket" --port "$port" ${bridge_args[@]+"${bridge_args[@]}"} \
    > "$run/rdsvnc.out" \
    2> >(tee "$run/rdsvnc.log" >&2) &
pids+=($!)
wait_for_line "$!" "$run/rdsvnc.out" "rdsvnc ready on" "$run/rdsvnc.log"
bound="$(sed -n 's/.* port \([0-9]*\):.*/\1/p' "$run/rdsvnc.out")"

cat <<ADDRESSES

The device's screen, until Ctrl-C:
  in a web browser   http://127.0.0.1:$bound/
  in a VNC viewer    127.0.0.1::$bound   (for example: vncviewer 127.0.0.1::$bound)
Logs are in $run.
ADDRESSES
wait "${pids[1]}"
