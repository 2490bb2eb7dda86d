#!/usr/bin/env bash
# Installs the Debian packages that Corvala needs and that are missing; a machine that has them all
# spends no time here. Usage: scripts/install-deps.sh [--tests | --fuzz]
#   --tests  also the packages that only the test suites use (a real media player, a session bus,
#            Node.js for the independent Discord IPC peer, a virtual display with a tray host, and
#            the tools that click in it and take its screenshots)
#   --fuzz   also clang with its libFuzzer, for the fuzz targets
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config git
    qt6-base-dev qt6-websockets-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libgl-dev
    libprotobuf-dev protobuf-compiler
    nlohmann-json3-dev libcpp-httplib-dev libfmt-dev libhowardhinnant-date-dev rapidjson-dev libssl-dev
    perl libnet-dbus-perl tzdata
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev qt6-base-private-dev
    dbus dbus-x11 mpv mpv-mpris ffmpeg xvfb xauth trayer xdotool imagemagick
)
fuzz_packages=(clang libclang-rt-14-dev)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "--tests" ]]; then
    wanted+=("${test_packages[@]}")
elif [[ "${1:-}" == "--fuzz" ]]; then
    wanted+=("${fuzz_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$package")
    fi
done

# Node.js and npm run the arrpc test peer. Checked by command, not by package: a Node.js from
# another source brings its own npm and conflicts with Debian's npm package.
if [[ "${1:-}" == "--tests" ]] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
