#!/usr/bin/env bash
# Checks systemd units as systemd would load them: every key known, every program in an
# ExecStart= there. Any warning fails, as systemd-analyze itself only fails on errors. Man pages
# named in Documentation= are not looked up: the build tree's are not on the manual's path.
#   verify-units.sh UNIT_FILE...
set -euo pipefail
out="$(systemd-analyze verify --man=no "$@" 2>&1)" || { echo "$out" >&2; exit 1; }
if [ -n "$out" ]; then
    echo "$out" >&2
    exit 1
fi
echo "verified: $*"
