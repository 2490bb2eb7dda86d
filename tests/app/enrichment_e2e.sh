#!/usr/bin/env bash
# A track completed from a music service, in the real program: corvala with arrpc as Discord and mpv
# (with mpv-mpris, on a private session bus) playing a tagged file. A copy of the program's bundle
# whose adapter table names mpv by Apple Music's bundle identifier makes the catalogue take mpv for
# Apple Music, whose tracks the iTunes Search API completes; a local TLS server imitates that API,
# reached through the program's endpoint table and a certificate authority made for this run. The
# activity at arrpc carries the service's cover, link button and album; with the service switched off
# in settings.json, the next run shows the track without asking the server anything.
# Usage: enrichment_e2e.sh <build folder>. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
# shellcheck source=e2e_helpers.sh
source "$(dirname "$0")/e2e_helpers.sh"
require_tools mpv node dbus-daemon ffmpeg python3

build=$(cd "$1" && pwd)
corvala=$build/src/corvala
peer_dir=$build/tests/peers/arrpc
itunes=$build/tests/peers/music/itunes_search_peer

if [[ ! -x $corvala || ! -x $itunes || ! -f $peer_dir/node_modules/arrpc/package.json ]]; then
    echo "corvala, the iTunes Search peer or the arrpc peer is not built in $build" >&2
    exit 1
fi

work=$(mktemp -d /tmp/cv-enrich-e2e-XXXXXX)

# The program's bundle, with the adapter's table of MPRIS names saying that mpv is Apple Music. The
# program finds its resources and frameworks beside the folder of its executable.
bundle=$work/Corvala.app/Contents
mkdir -p "$bundle/MacOS"
cp -R "$build/Corvala.app/Contents/Resources" "$build/Corvala.app/Contents/Frameworks" "$bundle/"
cp "$corvala" "$bundle/MacOS/corvala"
table=$bundle/Frameworks/SystemMediaAdapter.framework/Resources/mpris_players.json
python3 - "$table" <<'PYTHON'
import json, sys
with open(sys.argv[1]) as f:
    table = json.load(f)
table["mpv"] = "com.apple.Music"
with open(sys.argv[1], "w") as f:
    json.dump(table, f)
PYTHON

export HOME=$work/home LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen
export XDG_DATA_HOME=$HOME/data XDG_CONFIG_HOME=$HOME/config XDG_CACHE_HOME=$HOME/cache XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_RUNTIME_DIR" "$work/music" && chmod 700 "$XDG_RUNTIME_DIR"
# No network: every online and music service is a refused port on this machine, but iTunes Search.
for service in LIVE NEWS ANALYTICS RELEASES CHANGELOG TIDAL_API TIDAL_AUTH DEEZER SPOTIFY_API SPOTIFY_ACCOUNTS \
    APPLE_MUSIC_API APPLE_MUSIC_WEB VIDEO; do
    export "CORVALA_ENDPOINT_$service=https://127.0.0.1:9"
done
data=$XDG_DATA_HOME/Corvala
mkdir -p "$data"

"$itunes" >"$work/itunes.out" 2>"$work/itunes.log" &
pids+=($!)
wait_for 10 grep -q '^ready' "$work/itunes.out" || fail "the iTunes Search peer did not start"
export CORVALA_ENDPOINT_ITUNES=$(sed -n 's/^base //p' "$work/itunes.out")
export SSL_CERT_FILE=$(sed -n 's/^ca //p' "$work/itunes.out")

start_session_bus

start_arrpc "$peer_dir" || fail "arrpc did not start"

# Without an album: the service's answer names it.
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=600" -metadata title="Harbour Lights" \
    -metadata artist="Mira Sol & The Tides" "$work/music/song.ogg"
mpv --no-video --ao=null --loop "$work/music/song.ogg" >"$work/mpv.log" 2>&1 &
pids+=($!)

# iTunes Search is the service of Apple Music's tracks only while Apple Music's own API is not chosen.
write_settings() {
    cat >"$data/settings.json" <<JSON
{"version": 1, "external_services": {"apple_music": false, "itunes": $1}}
JSON
}

# Runs the program until an activity for the track reaches arrpc; that activity goes to `activity`.
run_corvala() {
    local from
    from=$(grep -c '^activity ' "$work/arrpc.log" || true)
    "$bundle/MacOS/corvala" >"$work/corvala.out" 2>&1 &
    corvala_pid=$!
    pids+=("$corvala_pid")
    wait_for 60 bash -c "grep '^activity ' '$work/arrpc.log' | tail -n +$((from + 1)) | grep -q '\"details\":\"Harbour Lights\"'" ||
        fail "no activity at arrpc"
    activity=$(grep '^activity ' "$work/arrpc.log" | tail -n +$((from + 1)) | grep '"details":"Harbour Lights"' |
        tail -n 1)
}

stop_corvala() {
    kill -TERM "$corvala_pid"
    wait_for 10 bash -c "! kill -0 $corvala_pid 2>/dev/null" || fail "corvala did not end"
}

write_settings true
run_corvala
grep -q "INFO Using $CORVALA_ENDPOINT_ITUNES for ITUNES" "$data/presence.log" ||
    fail "the endpoint table did not take the iTunes Search address"
# The recorded answer's best match: its 100 pixel cover, its track page and its album.
python3 - "$activity" <<'PYTHON' || fail "the activity does not carry what the service found: $activity"
import json, sys
activity = json.loads(sys.argv[1][len("activity "):])["activity"]
assert activity["assets"]["large_image"] == "https://img.example/lanterns/100x100bb.jpg", activity
assert "Paper Lanterns" in json.dumps(activity), activity
# arrpc passes the buttons on as Discord's clients receive them: labels, and their links apart.
urls = activity.get("metadata", {}).get("button_urls", [])
assert len(urls) == len(activity.get("buttons", [])), activity
assert "https://music.apple.com/album/paper-lanterns/1600000000?i=1600000004&uo=4" in urls, activity
PYTHON
grep -q '^request /search?' "$work/itunes.out" || fail "the server saw no search"
stop_corvala

# Switched off: the track is shown as mpv reports it, and the server hears nothing.
searches=$(grep -c '^request ' "$work/itunes.out")
write_settings false
run_corvala
[[ $activity != *img.example* ]] || fail "a cover from the service while it is off: $activity"
[[ $(grep -c '^request ' "$work/itunes.out") == "$searches" ]] || fail "a request reached the switched-off service"
stop_corvala
echo "passed"
