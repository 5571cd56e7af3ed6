# Sourced by the benchmarks: the CPUs they pin their processes to.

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
