#!/usr/bin/env bash
# The settings window in the real program, as a user reaches it: corvala under Xvfb with Debian's
# trayer as the tray host, arrpc as Discord, mpv (with mpv-mpris, on a private session bus) playing a
# tagged file, and xdotool for the clicks. Opens Settings from the tray (twice: one window), switches
# the activity type to "Watching" (settings.json and arrpc see it), applies another language (the
# same process reloads and opens the window again), closes and reopens the window, and keeps a
# screenshot of every page in <build>/screenshots/.
# Usage: settings_window_e2e.sh <build folder>. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
# shellcheck source=e2e_helpers.sh
source "$(dirname "$0")/e2e_helpers.sh"
require_tools Xvfb trayer xdotool import mpv node dbus-daemon ffmpeg openssl python3

build=$(cd "$1" && pwd)
corvala=$build/src/corvala
peer_dir=$build/tests/peers/arrpc
shots=$build/screenshots

if [[ ! -x $corvala || ! -f $peer_dir/node_modules/arrpc/package.json ]]; then
    echo "corvala or the arrpc peer is not built in $build" >&2
    exit 1
fi

work=$(mktemp -d /tmp/cv-e2e-XXXXXX)

export HOME=$work/home LANG=C.UTF-8
export XDG_DATA_HOME=$HOME/data XDG_CONFIG_HOME=$HOME/config XDG_CACHE_HOME=$HOME/cache XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_RUNTIME_DIR" "$shots" && chmod 700 "$XDG_RUNTIME_DIR"
# No network: the online services are a refused port on this machine, but for the news, which a
# local server with a certificate authority of this run serves.
export CORVALA_ENDPOINT_LIVE=https://127.0.0.1:9 CORVALA_ENDPOINT_ANALYTICS=https://127.0.0.1:9
export CORVALA_ENDPOINT_RELEASES=https://127.0.0.1:9 CORVALA_ENDPOINT_CHANGELOG=https://127.0.0.1:9
unset QT_QPA_PLATFORM
data=$XDG_DATA_HOME/Corvala
# The catalogue does not share mpv by default; this user shares it.
mkdir -p "$data"
printf '{"version": 1, "players": {"well_known": {"mpv": {"enabled": true, "user_modified": true}}}}\n' \
    >"$data/settings.json"

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Corvala test authority" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
    -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
export SSL_CERT_FILE=$work/ca.pem
ffmpeg -loglevel error -y -f lavfi -i color=c=0x3050a0:s=700x140 -frames:v 1 "$work/banner.png"
cat >"$work/news_server.py" <<'PYTHON'
import http.server, json, ssl, sys

work = sys.argv[1]
port = 0

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/v1/static/news.min.json":
            entry = {"id": 7, "meta": {"published": True, "popup": False},
                     "shortTitle": {"en": "Settings news"}, "title": {"en": "News in the settings"},
                     "content": {"en": "A page of **news** with [a link](https://example.org/news)."},
                     "banner": {"en": "https://127.0.0.1:%d/banner.png" % port},
                     "buttons": [{"label": {"en": "Read more"}, "url": "https://example.org/more", "aside": False}]}
            body, kind = json.dumps({"news": [entry]}).encode(), "application/json"
        elif self.path == "/banner.png":
            body, kind = open(work + "/banner.png", "rb").read(), "image/png"
        else:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(work + "/server.pem", work + "/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
print(port, flush=True)
server.serve_forever()
PYTHON
python3 "$work/news_server.py" "$work" >"$work/news.port" 2>"$work/news.log" &
pids+=($!)
wait_for 10 test -s "$work/news.port" || fail "the news server did not start"
export CORVALA_ENDPOINT_NEWS=https://127.0.0.1:$(cat "$work/news.port")

# A display of our own.
for ((number = 90; number < 140; number++)); do
    [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] || break
done
export DISPLAY=:$number
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start"

start_session_bus

trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
    --tint 0x808080 >"$work/trayer.log" 2>&1 &
pids+=($!)

start_arrpc "$peer_dir" || fail "arrpc did not start"

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=600" -metadata title="Settings Song" \
    -metadata artist="Settings Artist" -metadata album="Settings Album" "$work/song.ogg"
mpv --no-video --ao=null --loop "$work/song.ogg" >"$work/mpv.log" 2>&1 &
pids+=($!)

"$corvala" >"$work/corvala.out" 2>&1 &
corvala_pid=$!
pids+=("$corvala_pid")

# The last activity arrpc received has this Discord activity type.
last_activity_type() {
    grep '^activity ' "$work/arrpc.log" | tail -n 1 | grep -q "\"type\":$1,"
}
wait_for 30 grep -q '"details":"Settings Song"' "$work/arrpc.log" || fail "no activity at arrpc"
wait_for 10 last_activity_type 2 || fail "the activity is not of type Listening"

# The tray icon: the program's small window that trayer embedded.
tray_icon() {
    local window geometry
    # Every window: an embedded icon is not always found by its name.
    for window in $(xdotool search --name '' 2>/dev/null); do
        [[ $(xdotool getwindowname "$window" 2>/dev/null) == Corvala ]] || continue
        geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
        local width=${geometry%x*} height=${geometry#*x}
        if ((width > 8 && width < 64 && height > 8 && height < 64)); then
            echo "$window"
            return 0
        fi
    done
    return 1
}
settings_windows() {
    xdotool search --onlyvisible --name '^Settings' 2>/dev/null || true
}
one_settings_window() {
    [[ $(settings_windows | wc -l) -eq 1 ]]
}
# Settings is the fourth entry from the bottom of the tray menu (Settings, Donate, Help, Exit).
open_settings_from_tray() {
    local icon
    icon=$(tray_icon) || fail "no tray icon"
    xdotool mousemove --window "$icon" 10 15 click 1
    sleep 1
    xdotool key Up Up Up Up Return
}

wait_for 20 tray_icon >/dev/null || fail "the tray icon did not appear"
open_settings_from_tray
wait_for 10 one_settings_window || fail "Settings did not open a window"
window=$(settings_windows)
open_settings_from_tray
sleep 1
one_settings_window || fail "a second Settings opened a second window"
[[ $(settings_windows) == "$window" ]] || fail "a second Settings replaced the window"

shot() {
    sleep 0.5
    import -window "$window" "$shots/settings-$1.png"
}
# The category tree's rows, top to bottom: General, Discord, Appearance, Services, Advanced.
category() {
    xdotool mousemove --window "$window" 40 $((21 + 20 * $1)) click 1
}
xdotool windowactivate --sync "$window" 2>/dev/null || true
category 0
shot general
category 1
shot discord
category 2
shot appearance
# The tab of the player that plays, beside "General".
xdotool mousemove --window "$window" 239 24 click 1
shot appearance-mpv
xdotool mousemove --window "$window" 178 24 click 1

# The activity type, the first choice of the Appearance page: one step down is "Watching".
xdotool mousemove --window "$window" 289 87 click 5
wait_for 10 grep -q '"activity_type": "watching"' "$data/settings.json" || fail "settings.json has no watching"
wait_for 10 last_activity_type 3 || fail "arrpc did not receive a Watching activity"
shot appearance-watching
category 3
shot services
category 4
shot advanced

# Another language: Deutsch, six entries below the system's, then Apply beside the box.
category 0
sleep 0.5
xdotool mousemove --window "$window" 301 61 click 5 click 5 click 5 click 5 click 5 click 5
shot general-language
grep -q '"activity_type": "watching"' "$data/settings.json" || fail "the activity type changed again"
xdotool mousemove --window "$window" 403 61 click 1
wait_for 15 bash -c "[[ \$(grep -c 'Application startup' '$data/presence.log') -ge 2 ]]" ||
    fail "the language did not reload the application"
kill -0 "$corvala_pid" || fail "the reload ended the process"
grep -q '"language": "de"' "$data/settings.json" || fail "the language was not stored"
wait_for 15 one_settings_window || fail "the reload did not open the window again"
window=$(settings_windows)
shot reopened

# Close it and open it again.
# Escape rejects the dialog, as its close button does.
window=$(settings_windows)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Escape
wait_for 10 bash -c "[[ -z \$(xdotool search --onlyvisible --name '^Settings' 2>/dev/null) ]]" ||
    fail "the window did not close"
open_settings_from_tray
wait_for 10 one_settings_window || fail "the window did not open again"

# The start after the reload loaded the news (a first start does not): it leads the new window.
window=$(settings_windows)
! grep -q 'ERROR News' "$data/presence.log" || fail "the news was not loaded"
category 0
shot news
category 3
shot appearance-after-reload

kill -TERM "$corvala_pid"
status=0
wait "$corvala_pid" || status=$?
[[ $status -eq 0 ]] || fail "corvala ended with $status"
echo "settings window end to end: passed; screenshots in $shots"
