#!/usr/bin/env bash
# Usage: scripts/view.sh [--port N] [DAEMON OPTIONS]
#
# Shows the simulated device to a VNC viewer and a web browser: builds the daemon and the
# bridge, starts both on private sockets, prints the addresses to open, and runs until Ctrl-C.
#   scripts/view.sh                        the test card on port 5900
#   scripts/view.sh --port 5901 --format rgb565 --orientation 90
# --port N picks the bridge's port (0: any free one); the other options go to the daemon (its
# panel: --panel, --orientation, --format, --image, --fps). It builds in build/default, as
# scripts/test.sh does; BUILD_DIR names another directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/ready.sh"
script_help "$@"
cd "$root"

port=5900
daemon_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --port) [ $# -ge 2 ] || usage_error "--port needs N"; port="$2"; shift 2 ;;
        --port=*) port="${1#--port=}"; shift ;;
        *) daemon_args+=("$1"); shift ;;
    esac
done

scripts/deps.sh

build="$(realpath -m "${BUILD_DIR:-$root/build/default}")"
run_stage "Configuring in $build" "$build/view-configure.log" \
    cmake --preset default -B "$build"
run_stage "Building the daemon and the bridge" "$build/view-build.log" \
    cmake --build "$build" -j "$(nproc)" --target remotedesktopd rdsvnc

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
"$build/bin/rdsvnc" --socket "$socket" --port "$port" > "$run/rdsvnc.out" \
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
