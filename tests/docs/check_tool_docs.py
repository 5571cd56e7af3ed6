#!/usr/bin/env python3
"""Checks the generated man pages and bash completions against the tools' real options.

For each tool: the man page holds every option of its option table (the OptionSpec entries of
its source folder, with --help and --version), the completion offers exactly the man page's
options, and every one of them is accepted by the built program's parser, a made-up one not;
the page renders without a warning through groff, man and mandoc's lint. The completion is run in
bash for a table of command lines.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

TOOLS = {"remotedesktopd": "daemon", "rdsctl": "client", "rdsvnc": "vnc"}
# An OptionSpec literal: {"name", 'n' or 0, "ARG" or nullptr, ...
SPEC = re.compile(r'\{\s*"([a-z][a-z0-9-]*)",\s*(0|\'(.)\'),\s*(nullptr|")')
PAGE_OPTION = re.compile(r"\\fB((?:\\-)+[\w\\-]+)\\fR")

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def table_options(source_root, folder):
    options = {"--help", "-h", "--version"}
    directory = os.path.join(source_root, "tools", folder)
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".cpp"):
            continue
        with open(os.path.join(directory, name)) as source:
            for m in SPEC.finditer(source.read()):
                options.add("--" + m[1])
                if m[3]:
                    options.add("-" + m[3])
    return options


def page_options(page):
    """The spellings in the OPTIONS section: the lines after each .TP there."""
    with open(page) as f:
        lines = f.read().splitlines()
    options, section = set(), None
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            section = line[4:]
        elif section == "OPTIONS" and line == ".TP" and i + 1 < len(lines):
            for spelling in PAGE_OPTION.findall(lines[i + 1]):
                options.add(spelling.replace("\\-", "-"))
    return options


def complete(completion, words):
    """What the completion offers for a command line whose last word is being typed."""
    script = (f"source {completion!r}\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
              f"_{re.sub(r'[^A-Za-z0-9_]', '_', words[0])}\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "complete", *words],
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        fail(f"completion of {words} failed: {result.stderr.strip()}")
    return {w for w in result.stdout.splitlines() if w}


def accepted(program, spelling):
    """Whether the parser knows the option. It is given an empty value (or "x" for a short one)
    and --help after it, so that the program never does more than print its help or refuse."""
    args = [spelling + ("=" if spelling.startswith("--") else "x"), "--help"]
    if spelling in ("--help", "--version"):
        args = [spelling]
    result = subprocess.run([program, *args], capture_output=True, text=True, timeout=30,
                            stdin=subprocess.DEVNULL)
    return "unknown option" not in result.stderr


def check_rendering(page):
    name = os.path.basename(page)
    groff = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
    if groff.returncode != 0 or groff.stderr:
        fail(f"groff warns about {name}: {groff.stderr.strip()}")
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0")
    man = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                         env=env, timeout=60)
    if man.returncode != 0 or man.stderr:
        fail(f"man -l warns about {name}: {man.stderr.strip()}")
    if shutil.which("mandoc"):
        lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page], capture_output=True,
                              text=True)
        if lint.returncode != 0:
            fail(f"mandoc -T lint: {(lint.stdout + lint.stderr).strip()}")


def help_options(program, *command):
    out = subprocess.run([program, *command, "--help"], capture_output=True, text=True,
                         timeout=30).stdout
    pairs = re.findall(r"^  (?:(-\w), |    )(--[\w-]+)", out, re.M)
    return {spelling for pair in pairs for spelling in pair if spelling}


def check_client_commands(program, completion):
    """rdsctl completes its commands, then a command's own options and the global ones."""
    out = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30).stdout
    commands = re.findall(r"^  ([a-z]+)\s{2,}", out.split("Commands:")[1].split("\n\n")[0], re.M)
    if complete(completion, ["rdsctl", ""]) != set(commands):
        fail(f"rdsctl completes commands {complete(completion, ['rdsctl', ''])}, not {commands}")
    everything = help_options(program)
    own = {c: help_options(program, c) for c in commands}
    global_options = everything - set().union(*own.values())
    for command in commands:
        offered = complete(completion, ["rdsctl", "--socket", "/tmp/x", command, "-"])
        if offered != own[command] | global_options:
            fail(f"rdsctl {command} completes {sorted(offered)}, but takes "
                 f"{sorted(own[command] | global_options)}")
    cases = [
        (["rdsctl", "cap"], {"capture"}),
        (["rdsctl", "--socket", "/tmp/x", "wa"], {"watch"}),
        (["rdsctl", "capture", "--out"], {"--output"}),
        (["rdsctl", "capture", "--sec"], set()),  # --seconds is watch's
        (["rdsctl", "watch", "--sec"], {"--seconds"}),
        (["rdsctl", "capture", "--size", ""], set()),  # a value, not an option
        (["rdsctl", "--log-level", "w"], {"warn"}),  # a closed list in the option's help
        # The named values of an open list ("... rgb565 or a format code").
        (["rdsctl", "capture", "--format", "r"], {"rgba8888", "rgb565"}),
        # A list with remarks in parentheses ("x264 (default for .mp4 and .mkv), ...").
        (["rdsctl", "record", "--encoder", "v"], {"vp8", "vp9"}),
    ]
    for words, expected in cases:
        offered = complete(completion, words)
        if offered != expected:
            fail(f"{' '.join(words)!r} completes {sorted(offered)}, expected {sorted(expected)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="the folder of the built tools")
    parser.add_argument("--man", required=True, help="the folder of the man pages")
    parser.add_argument("--completions", required=True, help="the folder of the completions")
    parser.add_argument("--source", required=True, help="the source tree")
    args = parser.parse_args()

    for tool, folder in TOOLS.items():
        program = os.path.join(args.bin, tool)
        page = os.path.join(args.man, tool + ".1")
        completion = os.path.join(args.completions, tool)
        table = table_options(args.source, folder)
        in_page = page_options(page)
        offered = complete(completion, [tool, "-"])
        if tool == "rdsctl":
            for command in ("capture", "watch", "record"):
                offered |= complete(completion, [tool, command, "-"])
        # The table of the tool's own folder must be there whole; options declared elsewhere
        # (a shared table in tools/common) are held to the parser below instead.
        if not table <= in_page:
            fail(f"{tool}: the man page lacks {sorted(table - in_page)} of its option table")
        if offered != in_page:
            fail(f"{tool}: the completion offers {sorted(offered - in_page)} beyond the man page "
                 f"and lacks {sorted(in_page - offered)} of it")
        for spelling in sorted(table | in_page):
            if not accepted(program, spelling):
                fail(f"{tool} does not accept {spelling}")
        if accepted(program, "--no-such-option"):
            fail(f"{tool} accepts --no-such-option: the check of options cannot tell")
        check_rendering(page)
        if tool == "remotedesktopd":
            for words, expected in ((["remotedesktopd", "--orientation", "1"], {"180"}),
                                    (["remotedesktopd", "--format", "rgb"],
                                     {"rgba8888", "rgb565", "rgbx8888", "rgb888"}),
                                    (["remotedesktopd", "--scene", ""], {"card", "gradient"}),
                                    (["remotedesktopd", "--grant", "m"], set())):  # UID[:PERMS]
                offered = complete(completion, words)
                if offered != expected:
                    fail(f"{' '.join(words)!r} completes {sorted(offered)}, expected "
                         f"{sorted(expected)}")
        if tool == "rdsvnc":
            # Two values after the help's colon ("for WebRTC: x264 or openh264").
            offered = complete(completion, ["rdsvnc", "--encoder", ""])
            if offered != {"x264", "openh264"}:
                fail(f"'rdsvnc --encoder' completes {sorted(offered)}, expected openh264 x264")
        if tool == "rdsctl":
            check_client_commands(program, completion)
        print(f"{tool}: {len(in_page)} spellings in its man page and completion, "
              f"{len(table)} of them in its own table")

    if failures:
        print(f"{len(failures)} problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
