# Shared by the end-to-end scripts of this folder, sourced first. Every process the script starts goes
# into `pids`; they are ended (last first) and the run's folder `work`, once the script has set it, is
# removed when the script exits.

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [[ -n ${work:-} ]]; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Polls a condition for up to $1 seconds.
wait_for() {
    local seconds=$1
    shift
    for ((tick = 0; tick < seconds * 10; tick++)); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Ends the run as failed with the message, the end of the program's log (in `data`) and the last
# activities arrpc received.
fail() {
    echo "FAILED: $*" >&2
    echo "--- presence.log" >&2
    tail -n 40 "${data:-}/presence.log" >&2 || true
    if [[ -f ${work:-}/arrpc.log ]]; then
        echo "--- arrpc" >&2
        grep '^activity ' "$work/arrpc.log" | tail -n 3 >&2 || true
    fi
    exit 1
}

# Exits with 77 (skipped) unless every program named is on PATH.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "skipped: $tool is not installed"
            exit 77
        fi
    done
}

# A D-Bus session bus of the run's own (DBUS_SESSION_BUS_ADDRESS), ended with the script.
start_session_bus() {
    local dbus_pid
    {
        read -r DBUS_SESSION_BUS_ADDRESS
        read -r dbus_pid
    } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS
    pids+=("$dbus_pid")
}

# arrpc as the Discord client, from its peer folder $1, listening in XDG_RUNTIME_DIR and on loopback
# only. Its output, a line "activity <json>" for every activity, goes to $work/arrpc.log. Fails when
# it is not listening within 20 seconds.
start_arrpc() {
    (cd "$1" && exec env ARRPC_NO_PROCESS_SCANNING=1 node peer.mjs) >"$work/arrpc.log" 2>&1 &
    pids+=($!)
    wait_for 20 grep -q '^ready' "$work/arrpc.log"
}
