#!/usr/bin/env bash
# Makes sure the Debian packages that the build, the tests and the tools need are installed.
# As root, missing packages are installed with apt-get; otherwise they are listed and the
# script fails, so that nothing half-builds.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang-14 libclang-rt-14-dev
    openjdk-17-jdk-headless
    libgtest-dev libgmock-dev libbenchmark-dev
    libpng-dev
    pkgconf libvncserver-dev libjpeg-dev
    vncsnapshot
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi

echo "Installing missing Debian packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
