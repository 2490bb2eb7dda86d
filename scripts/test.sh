#!/usr/bin/env bash
# Installs what is missing, builds the test suites and runs them.
# Usage: scripts/test.sh [--tsan | --asan]
#   --tsan  build with ThreadSanitizer and run the suites of the threaded layers, and the settings
#           window's test of the lock it shares with the pipeline's thread
#   --asan  build with AddressSanitizer and UBSan and run the application's suite (in-process reloads
#           while detached requests are in flight), the widgets' (windows that outlive their parts)
#           and the real program's ends while its requests hang
# CORVALA_WERROR=ON turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

if [[ "${1:-}" == "--tsan" ]]; then
    # Widget suites are left out: the windowing code is Qt's, which is not built with the sanitizer.
    # The settings window's threads test is the exception, with Qt's own code suppressed (see
    # tests/support/test_process.h).
    layers=(util platform media pipeline config applescript discord presence quorl api definitions online)
    cmake --preset tsan ${CORVALA_WERROR:+-DCORVALA_WERROR=$CORVALA_WERROR} >/dev/null
    targets=()
    for layer in "${layers[@]}"; do
        if [[ -f "tests/$layer/CMakeLists.txt" ]]; then
            targets+=("${layer}_tests")
        fi
    done
    cmake --build --preset tsan --target "${targets[@]}" ui_tests
    label_regex="^($(IFS='|'; echo "${layers[*]}"))\$"
    ctest --preset tsan -L "$label_regex" -j "$(nproc)"
    ctest --preset tsan -L '^ui$' -R '^SettingsWindowThreadsTest\.'
    exit 0
fi

if [[ "${1:-}" == "--asan" ]]; then
    cmake --preset asan ${CORVALA_WERROR:+-DCORVALA_WERROR=$CORVALA_WERROR} >/dev/null
    cmake --build --preset asan --target app_tests ui_tests corvala e2e_tests
    # The run under Xvfb (window pictures) is the ci run's; the program end to end is label e2e.
    ctest --preset asan -L '^(app|ui)$' -E '^app_window_screenshots$' -j "$(nproc)"
    # The real program ended again and again while its web requests hang.
    ctest --preset asan -L '^e2e$' -R '^HangingServicesTest\.'
    exit 0
fi

scripts/build.sh ci
ctest --preset ci -j "$(nproc)"
