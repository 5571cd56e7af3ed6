#!/usr/bin/env python3
"""Runs every script of scripts/ (and bench/vnc_bench.sh, bench/link_bench.sh) with --help and with -h: each must
print its own usage, starting "Usage: ", and exit 0 without doing anything else. Programs that
a script runs for real work (cmake, ctest, apt-get, npm, the project's binaries through them)
are replaced by stubs that note their call, and no call may be noted. A bad command line of the
scripts that take arguments exits 2 with a pointer to --help, equally without work.
"""

import argparse
import os
import stat
import subprocess
import sys
import tempfile

# The programs whose call would mean that a script went on past its help.
WORK = ["cmake", "ctest", "apt-get", "dpkg-query", "npm", "bpfix", "taskset", "mktemp", "sudo"]
BAD_COMMAND_LINES = [
    ("scripts/test.sh", ["nosuchpreset"]),
    ("scripts/fuzz.sh", ["soon"]),
    ("scripts/soak.sh", ["--nosuchoption"]),
    ("scripts/fleet.sh", ["--nosuchoption"]),
    ("scripts/fleet.sh", ["--ports", "80"]),
    ("scripts/view.sh", ["--port"]),
    ("bench/vnc_bench.sh", ["many"]),
    ("scripts/deps.sh", ["extra"]),
    ("scripts/install-check.sh", ["extra"]),
    ("scripts/check-android-bp.py", ["a", "b"]),
    ("scripts/check-aosp-headers.sh", ["extra"]),
    ("bench/link_bench.sh", ["1", "nosuchcell"]),
]


def scripts(root):
    found = []
    for name in sorted(os.listdir(os.path.join(root, "scripts"))):
        path = os.path.join("scripts", name)
        if os.path.isfile(os.path.join(root, path)):
            found.append(path)
    return found + ["bench/vnc_bench.sh", "bench/link_bench.sh"]


def stub_folder(folder):
    log = os.path.join(folder, "calls")
    for name in WORK:
        path = os.path.join(folder, name)
        with open(path, "w") as stub:
            stub.write(f'#!/bin/sh\necho "{name} $*" >> "{log}"\nexit 1\n')
        os.chmod(path, stat.S_IRWXU)
    return log


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the source tree")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        log = stub_folder(folder)
        env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"])

        def run(script, arguments):
            if os.path.exists(log):
                os.remove(log)
            result = subprocess.run([os.path.join(args.source, script), *arguments],
                                    cwd=args.source, env=env, capture_output=True, text=True,
                                    timeout=30, stdin=subprocess.DEVNULL)
            calls = open(log).read().splitlines() if os.path.exists(log) else []
            summary = ""
            if calls:
                summary = calls[0] + (f" (and {len(calls) - 1} more)" if len(calls) > 1 else "")
            return result, summary

        for script in scripts(args.source):
            if not os.access(os.path.join(args.source, script), os.X_OK):
                failures.append(f"{script} is not executable")
                continue
            for flag in ("--help", "-h"):
                result, calls = run(script, [flag])
                what = f"{script} {flag}"
                if result.returncode != 0:
                    failures.append(f"{what} exits {result.returncode}: "
                                    f"{result.stderr.strip()[:200]}")
                if not result.stdout.startswith("Usage: " + script):
                    failures.append(f"{what} does not start with 'Usage: {script}': "
                                    f"{result.stdout[:80]!r}")
                if calls:
                    failures.append(f"{what} went on to work: {calls}")
        for script, arguments in BAD_COMMAND_LINES:
            result, calls = run(script, arguments)
            what = f"{script} {' '.join(arguments)}"
            if result.returncode != 2 or "--help" not in result.stderr:
                failures.append(f"{what} exits {result.returncode}, not 2 with a pointer to "
                                f"--help: {result.stderr.strip()[:200]}")
            if calls:
                failures.append(f"{what} went on to work: {calls}")
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(scripts(args.source))} scripts checked, {len(failures)} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
