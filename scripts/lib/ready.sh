# Sourced by the scripts and benchmarks: waiting for a process they started to print a line.

# Waits up to SECONDS (default 60) for FILE to hold TEXT, which process PID prints when it is
# ready. Returns 0 then; when PID exits first or the time runs out, says which on stderr, with
# the end of LOG when one is given, and exits 1.
wait_for_line() {
    local pid="$1" file="$2" text="$3" log="${4:-}" seconds="${5:-60}" i
    for ((i = 0; i < seconds * 10; i++)); do
        grep -q -- "$text" "$file" 2> /dev/null && return 0
        if ! kill -0 "$pid" 2> /dev/null; then
            grep -q -- "$text" "$file" 2> /dev/null && return 0
            echo "$(basename "$0"): the process that was to print '$text' exited first" >&2
            [ -n "$log" ] && { echo "its log ($log) ends with:" >&2; tail -n 20 "$log" >&2; }
            exit 1
        fi
        sleep 0.1
    done
    echo "$(basename "$0"): no '$text' in $file within $seconds s" >&2
    [ -n "$log" ] && echo "see $log" >&2
    exit 1
}
