#!/usr/bin/env bash
# Builds the benchmarks with the default preset and runs them; extra arguments go to Google
# Benchmark (e.g. --benchmark_filter=SmallCall). Exits non-zero when a benchmark fails.
#   scripts/bench.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build="${RDS_BENCH_BUILD_DIR:-build/default}"
cmake --preset default -B "$build" > /dev/null
cmake --build "$build" --target transport_bench -j "$(nproc)"
"$build/bench/transport_bench" "$@"
