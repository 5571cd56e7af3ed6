#!/usr/bin/env python3
"""Usage: scripts/check-android-bp.py [BUILD_DIR]

Checks Android.bp against the CMake build, as far as a machine without a device tree can.

- bpfix (Debian's soong package) parses Android.bp and finds it in bpfmt's own form;
- every module's sources, its globs expanded, are exactly those of its CMake target (from
  CMake's file API), so that the two builds never drift apart;
- the shared defaults carry every warning flag that CMake compiles the service with.

BUILD_DIR (default build/android-bp-check) is configured, not built.
"""

import glob
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = (".c", ".cc", ".cpp")

# Each module and the CMake target it stands for; None for a module without sources of its own.
# A fuzzer's CMake target outside the fuzz preset also builds the main that replays its inputs,
# which libFuzzer's own main replaces in a device tree.
REPLAY_MAIN = "fuzz/ReplayMain.cpp"
CMAKE_TARGETS = {
    "remotedesktop_defaults": None,
    "remotedesktop_fuzz_defaults": None,
    "remotedesktop_parcel_fuzzer": "parcel_fuzzer",
    "remotedesktop_service_fuzzer": "service_fuzzer",
    "remotedesktop_connection_fuzzer": "connection_fuzzer",
    "libremotedesktop_client.vesk.moravel": "remotedesktop_client",
    "libremotedesktopservice": "remotedesktopservice_obj",
    "libremotedesktop_host_platform": "android_platform",
    "libremotedesktop_host_gui": "android_gui",
    "libremotedesktop_host_test_log": "rds_test_log",
    "libremotedesktop_host_test_fds": "rds_test_fds",
    "libremotedesktop_host_test_composer": "rds_test_composer",
    "libremotedesktop_host_test_requests": "rds_test_requests",
    "libremotedesktop_host_test_permissions": "rds_test_permissions",
    "libremotedesktop_host_test_process": "rds_test_process",
    "libremotedesktop_host_test_inspector": None,
    "remotedesktop_binder_tests": "binder_tests",
    "remotedesktop_interface_tests": "rds_interface_tests",
    "remotedesktop_service_tests": "service_tests",
}


class BlueprintError(Exception):
    pass


def tokens(text):
    """Blueprint's tokens: names, strings, integers, punctuation; comments dropped."""
    pattern = re.compile(
        r'\s+|//[^\n]*|/\*.*?\*/|(?P<string>"(?:[^"\\]|\\.)*")|(?P<name>[A-Za-z_][A-Za-z0-9_]*)'
        r'|(?P<number>-?[0-9]+)|(?P<punct>[{}\[\]:,=+])',
        re.S,
    )
    at = 0
    while at < len(text):
        match = pattern.match(text, at)
        if match is None:
            line = text.count("\n", 0, at) + 1
            raise BlueprintError(f"line {line}: unexpected {text[at]!r}")
        at = match.end()
        if match.lastgroup is not None:
            yield match.lastgroup, match.group(match.lastgroup)


class Parser:
    """The part of Blueprint that module definitions use: modules of properties whose values
    are strings, booleans, integers, lists and maps."""

    def __init__(self, text):
        self.tokens = list(tokens(text))
        self.at = 0

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else (None, None)

    def take(self, kind=None, value=None):
        token = self.peek()
        if token[0] is None or (kind and token[0] != kind) or (value and token[1] != value):
            raise BlueprintError(f"expected {value or kind!r}, found {token[1]!r}")
        self.at += 1
        return token[1]

    def modules(self):
        found = []
        while self.peek()[0] is not None:
            kind = self.take("name")
            if self.peek() == ("punct", "="):
                raise BlueprintError(f"variable {kind}: this check takes modules only")
            found.append((kind, self.map()))
        return found

    def map(self):
        self.take("punct", "{")
        properties = {}
        while self.peek() != ("punct", "}"):
            name = self.take("name")
            self.take("punct", ":")
            properties[name] = self.value()
            if self.peek() != ("punct", "}"):
                self.take("punct", ",")
        self.take("punct", "}")
        return properties

    def value(self):
        kind, text = self.peek()
        if kind == "string":
            self.at += 1
            return json.loads(text)
        if kind == "number":
            self.at += 1
            return int(text)
        if kind == "name" and text in ("true", "false"):
            self.at += 1
            return text == "true"
        if (kind, text) == ("punct", "["):
            self.at += 1
            items = []
            while self.peek() != ("punct", "]"):
                items.append(self.value())
                if self.peek() != ("punct", "]"):
                    self.take("punct", ",")
            self.take("punct", "]")
            return items
        if (kind, text) == ("punct", "{"):
            return self.map()
        raise BlueprintError(f"unexpected {text!r} as a value")


def expand(patterns):
    """Soong's srcs: paths relative to the root, "*" and "**" globs."""
    files = set()
    for pattern in patterns:
        if any(c in pattern for c in "*?["):
            matched = glob.glob(os.path.join(ROOT, pattern), recursive=True)
            if not matched:
                raise BlueprintError(f"{pattern} matches no file")
            files.update(os.path.relpath(m, ROOT) for m in matched)
        else:
            if not os.path.isfile(os.path.join(ROOT, pattern)):
                raise BlueprintError(f"{pattern} does not exist")
            files.add(pattern)
    return files


def module_sources(properties):
    patterns = list(properties.get("srcs", []))
    for variant in properties.get("target", {}).values():
        patterns += variant.get("srcs", [])
    excluded = expand(properties.get("exclude_srcs", []))
    return {f for f in expand(patterns) - excluded if f.endswith(SOURCE_SUFFIXES)}


def cmake_codemodel(build):
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DRDS_WERROR=ON",
         "-DCMAKE_C_COMPILER=gcc", "-DCMAKE_CXX_COMPILER=g++"],
        check=True, stdout=subprocess.DEVNULL)
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]
    with open(index) as f:
        codemodel_file = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
    with open(os.path.join(reply, codemodel_file)) as f:
        configuration = json.load(f)["configurations"][0]
    targets = {}
    for entry in configuration["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            targets[entry["name"]] = json.load(f)
    return targets


def cmake_sources(target):
    files = set()
    for source in target.get("sources", []):
        path = source["path"]
        if os.path.isabs(path) or source.get("isGenerated"):
            continue
        if path.endswith(SOURCE_SUFFIXES):
            files.add(path)
    return files


def cmake_warning_flags(target):
    flags = set()
    for group in target.get("compileGroups", []):
        for fragment in group.get("compileCommandFragments", []):
            flags.update(f for f in fragment["fragment"].split() if f.startswith("-W"))
    return flags


def main():
    if any(arg in ("-h", "--help") for arg in sys.argv[1:]):
        print(__doc__.strip())
        return 0
    if len(sys.argv) > 2:
        print(f"{sys.argv[0]}: one BUILD_DIR at most\nRun '{sys.argv[0]} --help' for usage.",
              file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                            os.path.join(ROOT, "build", "android-bp-check"))
    problems = []

    bpfix = subprocess.run(["bpfix", "-d", "Android.bp"], cwd=ROOT, capture_output=True,
                           text=True)
    # bpfix exits 0 even on a parse error: its output is the verdict.
    if bpfix.returncode != 0 or bpfix.stdout or bpfix.stderr:
        sys.exit("bpfix does not take Android.bp as it is:\n" + bpfix.stdout + bpfix.stderr)

    with open(os.path.join(ROOT, "Android.bp")) as f:
        try:
            modules = Parser(f.read()).modules()
        except BlueprintError as e:
            sys.exit(f"Android.bp: {e}")

    targets = cmake_codemodel(build)
    names = set()
    for kind, properties in modules:
        name = properties.get("name")
        names.add(name)
        if name not in CMAKE_TARGETS:
            problems.append(f"{kind} {name}: no CMake target is named for it in "
                            f"scripts/check-android-bp.py")
            continue
        target = CMAKE_TARGETS[name]
        try:
            bp = module_sources(properties)
        except BlueprintError as e:
            problems.append(f"{name}: {e}")
            continue
        if target is None:
            if bp:
                problems.append(f"{name} has sources but no CMake target to match")
            continue
        if target not in targets:
            problems.append(f"{name}: CMake has no target {target}")
            continue
        cmake = cmake_sources(targets[target])
        if kind == "cc_fuzz":
            cmake.discard(REPLAY_MAIN)
        for missing in sorted(cmake - bp):
            problems.append(f"{name} lacks {missing}, which CMake's {target} builds")
        for extra in sorted(bp - cmake):
            problems.append(f"{name} builds {extra}, which CMake's {target} does not")
    for name in sorted(set(CMAKE_TARGETS) - names):
        problems.append(f"Android.bp has no module {name}")

    defaults = next((p for _, p in modules if p.get("name") == "remotedesktop_defaults"), {})
    wanted = cmake_warning_flags(targets["remotedesktopservice_obj"])
    for flag in sorted(wanted - set(defaults.get("cflags", []))):
        problems.append(f"remotedesktop_defaults lacks {flag}, with which CMake builds the service")

    if problems:
        print("Android.bp and the CMake build differ:", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        sys.exit(1)
    print(f"Android.bp: {len(modules)} modules parse and match their CMake targets.")


if __name__ == "__main__":
    sys.exit(main())
