#!/usr/bin/env bash
# Configures and builds one CMake preset (default: release). Usage: scripts/build.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" ${CORVALA_WERROR:+-DCORVALA_WERROR=$CORVALA_WERROR} >/dev/null
cmake --build --preset "$preset"
