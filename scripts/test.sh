#!/usr/bin/env bash
# Builds the project and runs the whole test suite.
#   scripts/test.sh              the default preset (GCC, warnings as errors)
#   scripts/test.sh asan         Clang with AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/test.sh tsan         Clang with ThreadSanitizer
set -euo pipefail

preset="${1:-default}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/deps.sh

jobs="$(nproc)"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
