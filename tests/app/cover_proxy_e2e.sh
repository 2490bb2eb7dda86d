#!/usr/bin/env bash
# A player's own cover through the content proxy, in the real program: corvala with arrpc as Discord,
# mpv (with mpv-mpris, on a private session bus) playing a file with a cover.jpg beside it, and the
# content-proxy test server as the proxy, reached through the program's endpoint table with a login
# from the environment. The cover reaches arrpc as a public URL of the proxy, which serves it as a PNG
# of at most 100 by 100; once nothing is shown any more the proxy goes idle and disconnects.
# Usage: cover_proxy_e2e.sh <build folder>. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
# shellcheck source=e2e_helpers.sh
source "$(dirname "$0")/e2e_helpers.sh"
require_tools mpv node dbus-daemon ffmpeg python3

build=$(cd "$1" && pwd)
corvala=$build/src/corvala
peer_dir=$build/tests/peers/arrpc
proxy=$build/tests/peers/quorl/quorl_proxy_peer

if [[ ! -x $corvala || ! -x $proxy || ! -f $peer_dir/node_modules/arrpc/package.json ]]; then
    echo "corvala, the proxy peer or the arrpc peer is not built in $build" >&2
    exit 1
fi

work=$(mktemp -d /tmp/cv-proxy-e2e-XXXXXX)

export HOME=$work/home LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen
export XDG_DATA_HOME=$HOME/data XDG_CONFIG_HOME=$HOME/config XDG_CACHE_HOME=$HOME/cache XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_RUNTIME_DIR" "$work/music" && chmod 700 "$XDG_RUNTIME_DIR"
# No network: every online service is a refused port on this machine, but the content proxy.
export CORVALA_ENDPOINT_LIVE=https://127.0.0.1:9 CORVALA_ENDPOINT_ANALYTICS=https://127.0.0.1:9
export CORVALA_ENDPOINT_NEWS=https://127.0.0.1:9
data=$XDG_DATA_HOME/Corvala
# The catalogue does not share mpv by default; this user shares it.
mkdir -p "$data"
printf '{"version": 1, "players": {"well_known": {"mpv": {"enabled": true, "user_modified": true}}}}\n' \
    >"$data/settings.json"

"$proxy" "$work/proxy-ca.pem" >"$work/proxy.out" 2>"$work/proxy.log" &
pids+=($!)
wait_for 10 grep -q '^ready' "$work/proxy.out" || fail "the proxy did not start"
public=$(sed -n 's/^public //p' "$work/proxy.out")
export CORVALA_ENDPOINT_QUORL=$(sed -n 's/^address //p' "$work/proxy.out")
export CORVALA_ENDPOINT_QUORL_CA=$work/proxy-ca.pem
export CORVALA_PROXY_WEBSOCKET_CLIENT_USER=$(sed -n 's/^user //p' "$work/proxy.out")
export CORVALA_PROXY_WEBSOCKET_CLIENT_PASS=$(sed -n 's/^password //p' "$work/proxy.out")

start_session_bus

start_arrpc "$peer_dir" || fail "arrpc did not start"

# mpv-mpris names a cover.jpg beside the file as the art URL (file://), which the adapter reads.
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=600" -metadata title="Proxy Song" \
    -metadata artist="Proxy Artist" -metadata album="Proxy Album" "$work/music/song.ogg"
ffmpeg -loglevel error -y -f lavfi -i color=c=0xa03050:s=600x400 -frames:v 1 "$work/music/cover.jpg"
mpv --no-video --ao=null --loop "$work/music/song.ogg" >"$work/mpv.log" 2>&1 &
mpv_pid=$!
pids+=("$mpv_pid")

"$corvala" >"$work/corvala.out" 2>&1 &
corvala_pid=$!
pids+=("$corvala_pid")

cover_at_arrpc() {
    grep '^activity ' "$work/arrpc.log" | grep -o "\"large_image\":\"$public/[^\"]*\"" | tail -n 1 |
        sed 's/^"large_image":"//; s/"$//'
}
wait_for 60 bash -c "grep -q '\"details\":\"Proxy Song\"' '$work/arrpc.log'" || fail "no activity at arrpc"
wait_for 30 bash -c "grep '^activity ' '$work/arrpc.log' | grep -q '\"large_image\":\"$public/'" ||
    fail "the cover at arrpc is not a URL of the proxy"
url=$(cover_at_arrpc)

# The proxy's HTTP front checks the signature, asks the program for the bytes and returns them.
python3 - "$url" <<'PYTHON' || fail "the proxy did not serve a PNG of at most 100 by 100 at $url"
import struct, sys, urllib.request
body = urllib.request.urlopen(sys.argv[1], timeout=20).read()
assert body[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", body[16:24])
assert 0 < width <= 100 and 0 < height <= 100, (width, height)
print("served %dx%d" % (width, height))
PYTHON

# Nothing playing: the presence is cleared, and the proxy disconnects once its idle time is up.
kill "$mpv_pid"
wait_for 100 grep -q 'INFO Proxy: disconnecting after idle' "$data/presence.log" ||
    fail "the proxy did not go idle"

kill -TERM "$corvala_pid"
wait_for 10 bash -c "! kill -0 $corvala_pid 2>/dev/null" || fail "corvala did not end"
grep -q 'ERROR Proxy' "$data/presence.log" && fail "the proxy logged an error"
echo "passed"
