# Sourced by the benchmarks: the build they run, the CPUs they pin their processes to, the folder
# for their files and the processes they start, and the figures they read off /proc and their
# viewers' output.

# Configures $build (RDS_BENCH_BUILD_DIR, or build/default) and builds TARGETS in it, logging to
# NAME-configure.log and NAME-build.log there; WHAT says in the stage what is built.
bench_build() {
    local name="$1" what="$2"
    shift 2
    build="${RDS_BENCH_BUILD_DIR:-build/default}"
    run_stage "Configuring in $build" "$build/$name-configure.log" \
        cmake --preset default -B "$build"
    run_stage "Building $what" "$build/$name-build.log" \
        cmake --build "$build" -j "$(nproc)" --target "$@"
}

# Exits with a usage error unless VALUE, the argument NAME, is a whole number above 0.
bench_whole() {
    [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage_error "$1 is a whole number, not '$2'"
}

# Fills the array cpus with the first COUNT CPUs this shell may use, or those of $RDS_BENCH_CPUS
# (A,B,...); exits 1, naming the benchmark, when there are fewer than COUNT.
bench_cpus() {
    local name="$1" count="$2"
    if [ -n "${RDS_BENCH_CPUS:-}" ]; then
        IFS=, read -r -a cpus <<< "$RDS_BENCH_CPUS"
    else
        mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
            awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' |
            head -n "$count")
    fi
    if [ ${#cpus[@]} -lt "$count" ]; then
        echo "$name: needs $count CPUs to pin to, has ${#cpus[@]}" >&2
        exit 1
    fi
}

# Makes the folder $run (rds-NAME.XXXXXX in the temporary folder) and arranges that on exit the
# processes in the array pids are stopped and the folder removed.
bench_run_folder() {
    run="$(mktemp -d "${TMPDIR:-/tmp}/rds-$1.XXXXXX")"
    pids=()
    trap bench_cleanup EXIT
}
bench_cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$run"
}

# Starts COUNT VNC viewers ($viewer_bin on $viewer_cpus) on the bridge's PORT with the further
# ARGS, the I-th writing $run/viewer-I.out and .err; fills the array viewers with their pids and
# returns once each has reported progress.
bench_viewers() {
    local count="$1" port="$2" i
    shift 2
    viewers=()
    for i in $(seq "$count"); do
        taskset -c "$viewer_cpus" "$viewer_bin" --port "$port" "$@" > "$run/viewer-$i.out" \
            2> "$run/viewer-$i.err" &
        viewers+=($!)
    done
    for i in $(seq "$count"); do
        wait_for_line "${viewers[i - 1]}" "$run/viewer-$i.out" "progress" "$run/viewer-$i.err"
    done
}

ticks_per_second="$(getconf CLK_TCK)"
# The CPU time a process has used so far, in clock ticks (all its threads).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# The CPU used between two readings A and B of cpu_ticks, in percent of one core over SECONDS
# (default $window).
percent() { awk -v a="$1" -v b="$2" -v t="$ticks_per_second" -v w="${3:-$window}" 'BEGIN { printf "%.1f", (b - a) * 100 / t / w }'; }
# The last "progress FRAMES at SECONDS" a viewer printed to FILE, as "FRAMES SECONDS".
progress() { { grep -o 'progress [0-9]* at [0-9.]*' "$1" || echo "progress 0 at 0"; } | tail -n 1 | awk '{ print $2, $4 }'; }

# bench_target LABEL VALUE OP LIMIT: prints the verdict on VALUE (OP is <= or >=; "none" when
# there is no figure, which misses) and records it for scripts/bench.sh.
bench_target() {
    local verdict
    verdict="$(awk -v v="$2" -v l="$4" -v op="$3" \
        'BEGIN { print (v != "none" && ((op == "<=") ? (v + 0 <= l) : (v + 0 >= l))) ? "met" : "MISSED" }')"
    printf '  %-66s %8s (target %s %s): %s\n' "$1" "$2" "$3" "$4" "$verdict"
    if [ -n "${RDS_BENCH_VERDICTS:-}" ]; then echo "$verdict $1" >> "$RDS_BENCH_VERDICTS"; fi
}
