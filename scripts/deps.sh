#!/usr/bin/env bash
# Usage: scripts/deps.sh
#
# Makes sure that what the build, the tests and the tools need is installed: the Debian
# packages, and the browser page's JavaScript modules (noVNC, from npm, as web/package-lock.json
# pins them). As root, missing packages are installed with apt-get; otherwise they are listed
# and the script fails, so that nothing half-builds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
script_help "$@"
[ $# -eq 0 ] || usage_error "no arguments expected"

packages=(
    cmake ninja-build g++ clang-14 libclang-rt-14-dev
    android-libutils-dev android-liblog-dev android-libbase-dev soong python3
    android-platform-frameworks-native-headers android-libcutils-dev
    openjdk-17-jdk-headless
    libgtest-dev libgmock-dev libbenchmark-dev
    libpng-dev
    pkgconf libvncserver-dev libjpeg-dev libgnutls28-dev
    vncsnapshot chromium nodejs
    systemd logrotate
    gvncviewer tigervnc-viewer xvfb x11-apps x11-utils
    groff-base man-db mandoc
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-ugly gstreamer1.0-nice libnice-dev libjson-glib-dev coturn nftables iproute2
    vde2
    ffmpeg
    libmosquitto-dev mosquitto openssl
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
# Some builds of nodejs carry npm; Debian's own comes as a package of its own.
if ! command -v npm > /dev/null && [[ ! " ${missing[*]} " =~ " nodejs " ]]; then
    missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing missing Debian packages: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
    if ! command -v npm > /dev/null; then
        apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends npm
    fi
fi

# The page's modules, installed again whenever the lock file changes.
web="$root/web"
stamp="$web/node_modules/.installed-from-lock"
lock_sum="$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    echo "Installing the page's modules from web/package-lock.json" >&2
    npm ci --prefix "$web" --no-audit --no-fund --ignore-scripts --loglevel=error > /dev/null
    echo "$lock_sum" > "$stamp"
fi
