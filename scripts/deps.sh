#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks
# need, skipping those already installed.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git clang-format clang libclang-rt-14-dev
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev libgl-dev
    libcurl4-openssl-dev zlib1g-dev libjpeg-dev libmicrohttpd-dev libsqlite3-dev
    libqt6svg6
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth python3-aiosmtpd python3-jsonschema nginx-light wget curl
    postgresql libpq-dev sqlite3 ca-certificates libgumbo-dev
    xdotool x11-apps netpbm openssl desktop-file-utils dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
