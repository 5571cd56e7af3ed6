#!/usr/bin/env bash
# Usage: scripts/demo.sh [CAPTURE OPTIONS]
#
# The main job: builds the host daemon and the client tool, starts the daemon on a private
# socket, shows the display's geometry, captures one frame into a PNG file, and stops the
# daemon. Options are handed to the capture (rdsctl capture --help lists them), for example:
#   scripts/demo.sh --size 540x960 --format rgb565
# It builds in build/default, as scripts/test.sh does; BUILD_DIR names another directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/ready.sh"
script_help "$@"
cd "$root"

scripts/deps.sh

build="$(realpath -m "${BUILD_DIR:-$root/build/default}")"
run_stage "Configuring in $build" "$build/demo-configure.log" \
    cmake --preset default -B "$build"
run_stage "Building the daemon and the client" "$build/demo-build.log" \
    cmake --build "$build" -j "$(nproc)" --target remotedesktopd rdsctl
daemon="$build/bin/remotedesktopd"
client="$build/bin/rdsctl"

run="$(mktemp -d "${TMPDIR:-/tmp}/remotedesktop-demo.XXXXXX")"
chmod 755 "$run"
socket="$run/remotedesktop.sock"
picture="$run/screen.png"
audit="$run/audit.jsonl"
log="$run/daemon.log"

daemon_pid=""
stop_daemon() {
    [ -n "$daemon_pid" ] || return 0
    kill -TERM "$daemon_pid" 2>/dev/null || true
    local status=0
    wait "$daemon_pid" || status=$?
    daemon_pid=""
    return "$status"
}
trap stop_daemon EXIT

echo "== Starting the daemon on $socket"
"$daemon" --socket "$socket" --audit "$audit" > "$run/daemon.out" 2> "$log" &
daemon_pid=$!
wait_for_line "$daemon_pid" "$run/daemon.out" "remotedesktopd ready on" "$log"
cat "$run/daemon.out"

echo
echo "== $(basename "$client") info"
"$client" --socket "$socket" info

echo
echo "== $(basename "$client") capture -o $picture${*:+ $*}"
"$client" --socket "$socket" capture -o "$picture" "$@"

echo
echo "== Stopping the daemon"
stop_daemon
trap - EXIT

captures=$(grep -c '"event":"nativeLogger"' "$audit" || true)
reports=$(grep -c '"event":"updateRemoteScreenDimensionsAndCallerUid"' "$audit" || true)
cat <<SUMMARY

Done.
  picture     $picture
              the test card: red, green, blue and white bars labelled with their names,
              a yellow, cyan, magenta and white corner, the frame counter and the marker
  audit log   $audit
              what the Java framework heard: $captures capture audit(s), $reports dimension reports
  daemon log  $log
SUMMARY
