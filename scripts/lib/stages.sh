# Sourced by the scripts: their --help, taken from their own opening comment, and stages that say
# what they do, where their log is, how far they are and how long they took.

# Prints the script's opening comment (the lines after #! that start with #) and exits 0 when an
# argument before any "--" asks for help. Call it as script_help "$@" before doing anything.
script_help() {
    local arg
    for arg in "$@"; do
        case "$arg" in
            --) return 0 ;;
            -h | --help)
                awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
                exit 0
                ;;
        esac
    done
}

# "Run 'scripts/x.sh --help' for usage." after a bad command line, and exit status 2.
usage_error() {
    echo "$(basename "$0"): $*" >&2
    echo "Run '$0 --help' for usage." >&2
    exit 2
}

# "41 s" or "3 min 05 s".
elapsed_since() {
    local seconds=$((SECONDS - $1))
    if [ "$seconds" -lt 60 ]; then
        echo "$seconds s"
    else
        printf '%d min %02d s\n' $((seconds / 60)) $((seconds % 60))
    fi
}

# A stage whose output the user reads as it comes (a test run): its title now, stage_done after.
stage() {
    stage_started=$SECONDS
    echo "== $1"
}
stage_done() {
    echo "   done in $(elapsed_since "$stage_started")"
}

# Copies its input to the log, and every 20 s shows the last line that came.
_stage_progress() {
    local log="$1" started="$2" next=$((SECONDS + 20)) line="" last=""
    while true; do
        if IFS= read -r -t 5 line; then
            printf '%s\n' "$line" >> "$log"
            last="$line"
        elif [ $? -le 128 ]; then
            [ -z "$line" ] || printf '%s\n' "$line" >> "$log"
            return 0
        fi
        if [ "$SECONDS" -ge "$next" ]; then
            echo "   ... $(elapsed_since "$started"): ${last:0:100}"
            next=$((SECONDS + 20))
        fi
    done
}

# run_stage TITLE LOG COMMAND...: runs COMMAND with its output in LOG, which is named up front;
# every 20 s of it shows the log's last line (a build's [n/N]); closes with the time it took, or
# with the end of the log when it failed. Returns COMMAND's status.
run_stage() {
    local title="$1" log="$2"
    shift 2
    local started=$SECONDS
    mkdir -p "$(dirname "$log")"
    echo "== $title (log: $log)"
    : > "$log"
    local status=0
    # The command stays in the foreground pipeline, so that Ctrl-C reaches it.
    "$@" 2>&1 | _stage_progress "$log" "$started" || status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ]; then
        echo "   done in $(elapsed_since "$started")"
    else
        echo "   failed after $(elapsed_since "$started") (status $status); $log ends with:" >&2
        tail -n 40 "$log" >&2
    fi
    return "$status"
}
