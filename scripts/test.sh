#!/usr/bin/env bash
# Installs what is missing, builds the test suites and runs them.
# Usage: scripts/test.sh [--tsan | --asan]
#   --tsan  build with ThreadSanitizer and run the suites of the threaded layers
#   --asan  build with AddressSanitizer and UBSan and run the application's suite (in-process reloads
#           while detached requests are in flight)
# CORVALA_WERROR=ON turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

if [[ "${1:-}" == "--tsan" ]]; then
    # Widget suites are left out: the windowing code is Qt's, which is not built with the sanitizer.
    layers=(util platform media pipeline config applescript discord presence quorl api definitions online)
    cmake --preset tsan ${CORVALA_WERROR:+-DCORVALA_WERROR=$CORVALA_WERROR} >/dev/null
    targets=()
    for layer in "${layers[@]}"; do
        if [[ -f "tests/$layer/CMakeLists.txt" ]]; then
            targets+=("${layer}_tests")
        fi
    done
    cmake --build --preset tsan --target "${targets[@]}"
    label_regex="^($(IFS='|'; echo "${layers[*]}"))\$"
    ctest --preset tsan -L "$label_regex" -j "$(nproc)"
    exit 0
fi

if [[ "${1:-}" == "--asan" ]]; then
    cmake --preset asan ${CORVALA_WERROR:+-DCORVALA_WERROR=$CORVALA_WERROR} >/dev/null
    cmake --build --preset asan --target app_tests
    # The run under Xvfb (window pictures) is the ci run's; the program end to end is label e2e.
    ctest --preset asan -L '^app$' -E '^app_window_screenshots$' -j "$(nproc)"
    exit 0
fi

scripts/build.sh ci
ctest --preset ci -j "$(nproc)"
