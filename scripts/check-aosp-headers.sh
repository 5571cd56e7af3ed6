#!/usr/bin/env bash
# Compiles the service and the interface library against AOSP's own binder headers, with our
# stand-ins only for what Debian does not package (tests/aosp/CMakeLists.txt): a call outside
# AOSP's API fails here. In the default preset's tree, whose build then reuses the objects.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/deps.sh
cmake --preset default > /dev/null
cmake --build --preset default --target rds_aosp_headers_check
