#!/usr/bin/env bash
# Usage: scripts/check-aosp-headers.sh
#
# Compiles the service and the interface library against AOSP's own binder headers, with our
# stand-ins only for what Debian does not package (tests/aosp/CMakeLists.txt): a call outside
# AOSP's API fails here. In the default preset's tree, whose build then reuses the objects.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
script_help "$@"
[ $# -eq 0 ] || usage_error "no arguments expected"
cd "$root"

scripts/deps.sh
run_stage "Configuring the default preset" build/default/aosp-configure.log cmake --preset default
run_stage "Compiling against AOSP's binder headers" build/default/aosp-check.log \
    cmake --build --preset default --target rds_aosp_headers_check
