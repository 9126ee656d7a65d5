#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# Sourced by run.sh and test.sh.
set -euo pipefail

T640H_PACKAGES=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qtpositioning5-dev qtmultimedia5-dev libqt5multimedia5-plugins
    libqcustomplot-dev libproj-dev proj-data
    libgdal-dev gdal-bin
    postgresql postgresql-15-postgis-3 libxml2-utils
    libusb-1.0-0-dev libserialport-dev
    nlohmann-json3-dev
    librsvg2-bin
    clang clang-format clang-tidy libclang-rt-14-dev libbenchmark-dev
    xvfb xauth
)

t640h_install_deps()
{
    local missing=()
    for p in "${T640H_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo="sudo"
    fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# t640h_build DIR [cmake args...]: configure and build into DIR
t640h_build()
{
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$(nproc)"
}
