# Sourced by the benchmarks: the CPUs they pin their processes to, the folder for their files and
# the processes they start, and the figures they read off /proc.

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

ticks_per_second="$(getconf CLK_TCK)"
# The CPU time a process has used so far, in clock ticks (all its threads).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
