#!/usr/bin/env bash
# Usage: scripts/test.sh [PRESET]
#
# Builds the project and runs the whole test suite.
#   scripts/test.sh              the default preset (GCC, warnings as errors)
#   scripts/test.sh asan         Clang with AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/test.sh tsan         Clang with ThreadSanitizer
# The configure and build logs are in build/PRESET/; the tests' output comes as they run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
script_help "$@"
[ $# -le 1 ] || usage_error "one preset at most"
preset="${1:-default}"
case "$preset" in
    default | asan | tsan) ;;
    *) usage_error "unknown preset '$preset': default, asan or tsan" ;;
esac
cd "$root"

scripts/deps.sh

jobs="$(nproc)"
started=$SECONDS
run_stage "Configuring the $preset preset" "build/$preset/test-configure.log" \
    cmake --preset "$preset"
run_stage "Building the $preset preset" "build/$preset/test-build.log" \
    cmake --build --preset "$preset" -j "$jobs"
stage "Running the tests"
ctest --preset "$preset" -j "$jobs"
stage_done
echo "All tests passed ($preset preset) in $(elapsed_since "$started")."
