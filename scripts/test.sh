#!/usr/bin/env bash
# Installs what is missing, builds the test suites and runs them.
# Usage: scripts/test.sh [--tsan]
#   --tsan  build with ThreadSanitizer and run only the suites of threaded layers
# CORVALA_WERROR=ON turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

preset=ci
ctest_args=()
if [[ "${1:-}" == "--tsan" ]]; then
    preset=tsan
    ctest_args+=(-L '^(util|pipeline|discord|quorl)$')
fi

scripts/build.sh "$preset"
ctest --preset "$preset" "${ctest_args[@]}" -j "$(nproc)"
