#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Without a display the program runs on
# Qt's offscreen platform: it shares what plays, and says in its log that no tray icon is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    export QT_QPA_PLATFORM=offscreen
fi
exec build/release/src/corvala "$@"
