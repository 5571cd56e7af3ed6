#!/usr/bin/env bash
# Usage: scripts/install-check.sh
#
# Installs the project into a temporary prefix and checks it as someone else would use it:
#   - the libraries carry versioned SONAMEs, with the links a linker and a loader look for;
#   - the installed binder headers are AOSP's and two host extras, with no test code in them or
#     in the libraries;
#   - a small consumer builds against the prefix with find_package(RemoteDesktopService) and its
#     targets RemoteDesktop::service and RemoteDesktop::client, and again with pkg-config, both
#     with warnings as errors, and runs;
#   - with the build tree moved away, the installed daemon serves the installed client (info and
#     a capture) from the prefix, writes its threadtime log where it is told, and both tools give
#     the project's version and their man pages and bash completions are installed; a daemon
#     with a simulated framebuffer serves a capture from it;
#   - the systemd units start the prefix's programs and pass systemd-analyze verify;
#   - the installed VNC bridge gives the version too and serves its browser page and noVNC's
#     modules from the prefix over loopback, and its WebRTC peers' media program lies in the
#     private folder, linking neither LibVNCServer nor the session.
# It builds in build/install-check (BUILD_DIR names another directory) and leaves nothing else.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/ready.sh"
script_help "$@"
[ $# -eq 0 ] || usage_error "no arguments expected"
cd "$root"
scripts/deps.sh

build="$(realpath -m "${BUILD_DIR:-$root/build/install-check}")"
work="$(mktemp -d /tmp/remotedesktop-install.XXXXXX)"
prefix="$work/prefix"
away="$build.away"
daemon_pid=""
vnc_pid=""

finish() {
    local status=$?
    for pid in "$daemon_pid" "$vnc_pid"; do
        if [ -n "$pid" ]; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    [ -d "$away" ] && mv "$away" "$build"
    if [ "$status" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "install check failed; its files are in $work" >&2
    fi
}
trap finish EXIT

fail() {
    echo "install check: $*" >&2
    exit 1
}

run_stage "Configuring in $build" "$work/configure.log" \
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DRDS_WERROR=ON \
    -DRDS_BUILD_TESTS=OFF -DRDS_BUILD_BENCH=OFF || fail "configuring failed"
run_stage "Building" "$work/build.log" cmake --build "$build" -j "$(nproc)" ||
    fail "building failed"
run_stage "Installing into $prefix" "$work/install.log" \
    cmake --install "$build" --prefix "$prefix" || fail "installing failed"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"

# Each library is lib<name>.so.<version>, its SONAME lib<name>.so.<major>, both names links to
# it; the consumers below then record the SONAME, not the name they linked.
major="${version%%.*}"
for name in remotedesktopservice remotedesktop_client.vesk.moravel android_platform android_gui; do
    file="$prefix/lib/lib$name.so.$version"
    [ -f "$file" ] && [ ! -L "$file" ] || fail "lib$name.so.$version is not installed"
    soname="$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "lib$name.so.$major" ] || fail "lib$name's SONAME is '$soname'"
    for link in "lib$name.so" "lib$name.so.$major"; do
        [ -L "$prefix/lib/$link" ] && [ "$(realpath "$prefix/lib/$link")" = "$(realpath "$file")" ] ||
            fail "$link is no link to lib$name.so.$version"
    done
done

# The installed <binder/> is AOSP's headers and the two extras that hosts program against; the
# tests' simulated process and the stand-ins' own helpers are neither installed nor built in.
platform_binder="$prefix/include/remotedesktopservice/platform/binder"
for header in "$platform_binder"/*.h; do
    name="$(basename "$header")"
    case "$name" in
        BinderTransport.h | PermissionPolicy.h) ;;
        *) [ -f "/usr/include/android/binder/$name" ] ||
            fail "binder/$name is installed but is none of AOSP's headers" ;;
    esac
done
for name in remotedesktopservice remotedesktop_client.vesk.moravel android_platform android_gui; do
    if nm -DC --defined-only "$prefix/lib/lib$name.so" | grep -qF SimulatedProcess; then
        fail "lib$name.so carries the tests' SimulatedProcess"
    fi
done

echo "== Building a consumer against the prefix"
cmake -S tests/install/consumer -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer-configure.log" ||
    { cat "$work/consumer-configure.log" >&2; fail "find_package(RemoteDesktopService) failed"; }
cmake --build "$work/consumer" > "$work/consumer-build.log" ||
    { cat "$work/consumer-build.log" >&2; fail "the CMake consumer does not build"; }
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror tests/install/consumer/main.cpp -o "$work/consumer-pc" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs remotedesktopservice) ||
    fail "the pkg-config consumer does not build"

echo "== Moving the build tree away and running from the prefix"
mv "$build" "$away"
for binary in "$prefix"/bin/* "$prefix"/lib/*.so "$prefix"/lib/remotedesktopservice/rdsvnc-webrtc-peer \
    "$work/consumer/consumer"; do
    if readelf -d "$binary" | grep -E 'R(UN)?PATH' | grep -qF -e "$build" -e "$root"; then
        fail "$binary looks for libraries in the source or build tree"
    fi
done
units="$prefix/lib/systemd/system"
if grep -rlF -e "$build" -e "$root" "$prefix/lib/cmake" "$prefix/lib/pkgconfig" "$units"; then
    fail "the package files above name the source or build tree"
fi
for consumer in "$work/consumer/consumer" "$work/consumer-pc" "$prefix/bin/remotedesktopd"; do
    readelf -d "$consumer" | grep -qF "[libremotedesktopservice.so.$major]" ||
        fail "$consumer does not need libremotedesktopservice.so.$major"
done
# The units start the programs of the prefix they were installed into.
for program in remotedesktopd rdsvnc; do
    grep -q "^ExecStart=$prefix/bin/$program " "$units/$program.service" ||
        fail "$program.service does not start $prefix/bin/$program"
done
tests/systemd/verify-units.sh "$units/remotedesktopd.service" "$units/rdsvnc.service" \
    > /dev/null || fail "systemd-analyze finds fault with the installed units"
"$work/consumer/consumer" 2> "$work/consumer.err" || fail "the CMake consumer failed"
"$work/consumer-pc" 2> "$work/consumer-pc.err" || fail "the pkg-config consumer failed"

for tool in remotedesktopd rdsctl rdsvnc; do
    [ "$("$prefix/bin/$tool" --version)" = "$tool $version" ] || fail "$tool --version is not $version"
    MANPATH="$prefix/share/man" MANWIDTH=80 man "$tool" 2> "$work/man.err" | grep -q "^NAME" &&
        [ ! -s "$work/man.err" ] || fail "man $tool from the prefix: $(cat "$work/man.err")"
    bash --norc -c "source '$prefix/share/bash-completion/completions/$tool' && complete -p $tool" \
        > /dev/null || fail "the prefix has no bash completion of $tool"
done

socket="$work/rds.sock"
"$prefix/bin/remotedesktopd" --socket "$socket" --audit "$work/audit.jsonl" \
    --log "$work/daemon.log" > "$work/daemon.out" 2> "$work/daemon.err" &
daemon_pid=$!
wait_for_line "$daemon_pid" "$work/daemon.out" "remotedesktopd ready on" "$work/daemon.err"

"$prefix/bin/rdsctl" --socket "$socket" info > "$work/info.txt" || fail "rdsctl info failed"
grep -q "^display   1080 x 1920" "$work/info.txt" || fail "unexpected info: $(cat "$work/info.txt")"
"$prefix/bin/rdsctl" --socket "$socket" capture -o "$work/screen.png" || fail "the capture failed"
[ "$(head -c 8 "$work/screen.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    fail "the capture is no PNG"
grep -q '"callingUid"' "$work/audit.jsonl" || fail "the framework heard of no capture"
# Only a recording loads GStreamer: rdsctl runs the recorder from the prefix's private folder.
if ldd "$prefix/bin/rdsctl" | grep -q libgst; then
    fail "rdsctl links GStreamer, which only its recorder should"
fi
"$prefix/bin/rdsctl" --socket "$socket" record -o "$work/screen.mkv" --seconds 1 \
    > "$work/record.txt" 2>&1 || fail "the recording failed: $(cat "$work/record.txt")"
[ "$(head -c 4 "$work/screen.mkv" | od -An -tx1 | tr -d ' \n')" = "1a45dfa3" ] ||
    fail "the recording is no Matroska file"

kill -TERM "$daemon_pid"
wait "$daemon_pid" || fail "the daemon did not stop cleanly"
daemon_pid=""
# logcat's threadtime: date, time with milliseconds, pid, tid, priority letter, tag.
grep -qE '^[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3} +[0-9]+ +[0-9]+ I RemoteDesktopService: ' \
    "$work/daemon.log" || fail "the daemon's log has no threadtime lines"
[ ! -e "$socket" ] || fail "the daemon left its socket"

# The simulated framebuffer device is a library that the installed daemon preloads from the
# prefix when it is asked for one.
"$prefix/bin/remotedesktopd" --socket "$socket" --panel 48x64 --framebuffer 60x80:rgb888 \
    > "$work/fb-daemon.out" 2> "$work/fb-daemon.err" &
daemon_pid=$!
wait_for_line "$daemon_pid" "$work/fb-daemon.out" "remotedesktopd ready on" "$work/fb-daemon.err"
"$prefix/bin/rdsctl" --socket "$socket" capture --prefer-fb0 -o "$work/fb0.png" \
    > "$work/fb0.txt" || fail "the framebuffer capture failed"
grep -q "60x80 UNKNOWN frame from the framebuffer device" "$work/fb0.txt" ||
    fail "the capture did not come from the framebuffer device: $(cat "$work/fb0.txt")"
kill -TERM "$daemon_pid"
wait "$daemon_pid" || fail "the daemon with a framebuffer did not stop cleanly"
daemon_pid=""

# Each WebRTC peer's media runs in a program of the private folder, which links neither
# LibVNCServer nor the session.
peer="$prefix/lib/remotedesktopservice/rdsvnc-webrtc-peer"
[ -x "$peer" ] || fail "rdsvnc-webrtc-peer is not installed in the private folder"
if ldd "$peer" | grep -qE 'libvncserver|libremotedesktop'; then
    fail "rdsvnc-webrtc-peer links LibVNCServer or the session"
fi

# The bridge serves its page with no daemon behind it, and finds it beside itself: never in the
# source tree, which stays where it is.
if grep -qaF "$root/web" "$prefix/bin/rdsvnc"; then
    fail "rdsvnc names the source tree's web folder"
fi
"$prefix/bin/rdsvnc" --socket "$work/nobody.sock" --port 0 > "$work/vnc.out" 2> "$work/vnc.err" &
vnc_pid=$!
wait_for_line "$vnc_pid" "$work/vnc.out" "rdsvnc ready on" "$work/vnc.err"
vnc_port="$(sed -n 's/^rdsvnc ready on 127\.0\.0\.1 port \([0-9]*\):.*/\1/p' "$work/vnc.out")"
[ -n "$vnc_port" ] || fail "rdsvnc did not get ready: $(cat "$work/vnc.out" "$work/vnc.err")"
web="$prefix/share/remotedesktopservice/web"
python3 - "$vnc_port" "$web/page/index.html" "$web/node_modules/@novnc/novnc/core/rfb.js" <<'PY' ||
import sys, urllib.request
port, page, rfb = sys.argv[1:]
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
for target, path in (("/", page), ("/novnc/core/rfb.js", rfb)):
    with direct.open(f"http://127.0.0.1:{port}{target}", timeout=30) as answer:
        if answer.status != 200:
            sys.exit(f"GET {target}: {answer.status}")
        with open(path, "rb") as installed:
            if answer.read() != installed.read():
                sys.exit(f"GET {target} is not {path}")
PY
    fail "rdsvnc does not serve the installed page"
kill -TERM "$vnc_pid"
wait "$vnc_pid" || fail "rdsvnc did not stop cleanly"
vnc_pid=""
echo "Install check passed: version $version, installed and run from $prefix."
