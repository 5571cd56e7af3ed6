#!/usr/bin/env bash
# Checks systemd units as systemd would load them: every key known, every program in an
# ExecStart= there, every man page of Documentation= found. Any warning fails, as
# systemd-analyze itself only fails on errors.
#   verify-units.sh UNIT_FILE...
set -euo pipefail
out="$(systemd-analyze verify "$@" 2>&1)" || { echo "$out" >&2; exit 1; }
if [ -n "$out" ]; then
    echo "$out" >&2
    exit 1
fi
echo "verified: $*"
