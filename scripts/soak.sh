#!/usr/bin/env bash
# Usage: scripts/soak.sh [--keep] [CYCLES]
#
# A soak, not a test: starts the daemon, warms it up with 5000 session cycles (start, listener,
# capture, stop) from several client processes, has them run CYCLES more (default 10000), and
# closes with a verdict against these bounds:
#   cycles            every cycle done
#   open descriptors  the daemon holds no more at the end than after the warm-up
#   resident memory   grows by at most RDS_SOAK_MAX_GROWTH_KIB (default 2048 KiB) over the
#                     second half of the CYCLES (the Java VM's heap and the allocator's arenas
#                     settle in the first ten thousand or so; a leak goes on growing)
#   refused starts    a start is refused only while another client's session runs (none with
#                     one client), and no client waits more than 10 s for its start
# It exits 1 when a bound is exceeded. RDS_SOAK_PROCESSES sets the clients (default 4).
# The daemon's log and audit file go to a folder under /tmp, removed at the end unless --keep
# is given or a bound was exceeded.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/ready.sh"
script_help "$@"
keep=0
cycles=10000
for arg in "$@"; do
    case "$arg" in
        --keep) keep=1 ;;
        [0-9]*) [[ "$arg" =~ ^[1-9][0-9]*$ ]] && [ "$arg" -ge 2 ] ||
                usage_error "CYCLES is a whole number of at least 2, not '$arg'"
            cycles="$arg" ;;
        *) usage_error "unexpected argument '$arg'" ;;
    esac
done
processes="${RDS_SOAK_PROCESSES:-4}"
max_growth_kib="${RDS_SOAK_MAX_GROWTH_KIB:-2048}"
max_start_wait_ms=10000
cd "$root"

scripts/deps.sh
run_stage "Configuring the default preset" build/default/soak-configure.log cmake --preset default
run_stage "Building the daemon and the soak client" build/default/soak-build.log \
    cmake --build --preset default -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
    --target remotedesktopd rds_soak

dir="$(mktemp -d /tmp/remotedesktop-soak.XXXXXX)"
daemon=build/default/bin/remotedesktopd
soak=build/default/tools/soak/rds_soak
pid=""
verdict=1
finish() {
    if [ -n "$pid" ]; then
        kill -TERM "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    fi
    if [ "$keep" -eq 0 ] && [ "$verdict" -eq 0 ]; then
        rm -rf "$dir"
    else
        echo "The daemon's log and audit file are in $dir"
    fi
}
trap finish EXIT

stage "Starting the daemon in $dir"
"$daemon" --socket "$dir/rds.sock" --audit "$dir/audit.jsonl" --panel 320x240 \
    > "$dir/daemon.out" 2> "$dir/daemon.log" &
pid=$!
wait_for_line "$pid" "$dir/daemon.out" "remotedesktopd ready on" "$dir/daemon.log"

descriptors() { ls "/proc/$pid/fd" | wc -l; }
resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

stage "Warming up: 5000 cycles"
# The daemon opens what it keeps for good (class files, lazily made threads) and its memory
# settles.
"$soak" --socket "$dir/rds.sock" --processes "$processes" --cycles 5000 > /dev/null
fds_start="$(descriptors)"
rss_start="$(resident_kib)"
stage_done

soak_status=0
first=$((cycles / 2))
soak_half() {
    local name="$1" count="$2"
    stage "Soaking, $name half: $count cycles from $processes clients"
    "$soak" --socket "$dir/rds.sock" --processes "$processes" --cycles "$count" \
        > "$dir/soak-$name.out" || soak_status=$?
    sed 's/^/   /' "$dir/soak-$name.out"
    stage_done
}
soak_half first "$first"
rss_half="$(resident_kib)"
soak_half second $((cycles - first))
fds_end="$(descriptors)"
rss_end="$(resident_kib)"

outputs=("$dir/soak-first.out" "$dir/soak-second.out")
done_cycles="$(sed -n 's/^\([0-9]*\) cycles done.*/\1/p' "${outputs[@]}" | awk '{ s += $1 } END { print s + 0 }')"
refused="$(sed -n 's/^\([0-9]*\) starts refused.*/\1/p' "${outputs[@]}" | awk '{ s += $1 } END { print s + 0 }')"
longest_ms="$(sed -n 's/^longest wait for a start \([0-9.]*\) ms/\1/p' "${outputs[@]}" |
    sort -g | tail -n 1)"
growth=$((rss_end - rss_half))

exceeded=0
check() {
    local what="$1" figure="$2" bound="$3" ok="$4"
    printf '   %-17s %-44s %-28s %s\n' "$what" "$figure" "(bound: $bound)" \
        "$([ "$ok" -eq 0 ] && echo ok || echo EXCEEDED)"
    [ "$ok" -eq 0 ] || exceeded=$((exceeded + 1))
}
echo
echo "== Verdict"
check "cycles" "$done_cycles of $cycles done" "all" \
    "$([ "$soak_status" -eq 0 ] && [ "$done_cycles" -eq "$cycles" ]; echo $?)"
check "open descriptors" "$fds_start after the warm-up, $fds_end at the end" "no growth" \
    "$([ "$fds_end" -le "$fds_start" ]; echo $?)"
check "resident memory" "$rss_start, $rss_half, $rss_end KiB: 2nd half +$growth" \
    "+$max_growth_kib KiB" "$([ "$growth" -le "$max_growth_kib" ]; echo $?)"
if [ "$processes" -eq 1 ]; then
    check "refused starts" "$refused with one client" "none" "$([ "$refused" -eq 0 ]; echo $?)"
fi
check "start wait" "longest ${longest_ms:-?} ms ($refused refused, retried)" \
    "$max_start_wait_ms ms" \
    "$(awk -v l="${longest_ms:-inf}" -v b="$max_start_wait_ms" 'BEGIN { exit !(l <= b) }'; echo $?)"
if [ "$exceeded" -eq 0 ]; then
    verdict=0
    echo "Soak passed: $cycles cycles within every bound."
else
    echo "Soak failed: $exceeded bound(s) exceeded."
    exit 1
fi
