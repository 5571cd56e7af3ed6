#!/usr/bin/env bash
# A soak, not a test: starts the daemon, has several client processes run CYCLES session
# cycles against it (start, listener, capture, stop), and
# prints the daemon's open descriptors and resident memory after a warm-up and at the end.
#   scripts/soak.sh [CYCLES]        (default 10000; RDS_SOAK_PROCESSES sets the clients, 4)
set -euo pipefail

cycles="${1:-10000}"
processes="${RDS_SOAK_PROCESSES:-4}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/deps.sh
cmake --preset default > /dev/null
cmake --build --preset default -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
    --target remotedesktopd rds_soak > /dev/null

dir="$(mktemp -d /tmp/remotedesktop-soak.XXXXXX)"
daemon=build/default/bin/remotedesktopd
soak=build/default/tools/soak/rds_soak
"$daemon" --socket "$dir/rds.sock" --audit "$dir/audit.jsonl" --panel 320x240 \
    > "$dir/daemon.out" 2> "$dir/daemon.log" &
pid=$!
trap 'kill -TERM "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true' EXIT
for _ in $(seq 600); do
    grep -q "ready on" "$dir/daemon.out" 2> /dev/null && break
    sleep 0.1
done

figures() {
    local fds rss
    fds="$(ls "/proc/$pid/fd" | wc -l)"
    rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
    printf '%-8s open descriptors %5s   resident %8s KiB\n' "$1" "$fds" "$rss"
}

# A first round opens what the daemon keeps for good (class files, lazily made threads).
"$soak" --socket "$dir/rds.sock" --processes "$processes" --cycles 200 > /dev/null
figures "start"
began=$(date +%s)
"$soak" --socket "$dir/rds.sock" --processes "$processes" --cycles "$cycles"
ended=$(date +%s)
figures "end"
echo "$cycles cycles in $(( ended - began )) s; daemon log and audit file in $dir"
