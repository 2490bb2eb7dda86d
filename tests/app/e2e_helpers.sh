# Shared by the end-to-end scripts of this folder; sourced once `work` names the run's folder.
# Every process the script starts goes into `pids`; they are ended (last first) and the folder is
# removed when the script exits.

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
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
