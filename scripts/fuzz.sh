#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (preset fuzz: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one on its corpus, several at once. A crash, a leak, a
# hang, undefined behaviour or a broken property fails the run; the input that caused it is kept in
# build/fuzz/artifacts/<target>/ and the target's log in build/fuzz/logs/<target>.log. What a run
# finds that is new is kept in build/fuzz/corpus/<target>/, which the next run starts from.
#
# Usage: scripts/fuzz.sh [--time SECONDS] [--jobs N] [TARGET...]
#   --time SECONDS  how long each target runs (default 30)
#   --jobs N        how many targets run at once (default: the number of processors)
#   TARGET          run only these (the names in fuzz/CMakeLists.txt); default: all
# A reproducer is replayed with: build/fuzz/fuzz/<target>_fuzzer <file>
# CORVALA_WERROR=ON turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
jobs=$(nproc)
wanted=()
while (($#)); do
    case "$1" in
    --time) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -*) echo "Unknown option: $1" >&2; exit 2 ;;
    *) wanted+=("$1"); shift ;;
    esac
done

scripts/install-deps.sh --fuzz
cmake --preset fuzz ${CORVALA_WERROR:+-DCORVALA_WERROR=$CORVALA_WERROR} >/dev/null
cmake --build --preset fuzz

build=build/fuzz
names=() programs=() options=() seeds=()
while IFS='|' read -r name program option seed; do
    if ((${#wanted[@]} == 0)) || [[ " ${wanted[*]} " == *" $name "* ]]; then
        names+=("$name") programs+=("$program") options+=("$option") seeds+=("$seed")
    fi
done <"$build/fuzz/fuzzers.txt"
if ((${#names[@]} == 0)); then
    echo "No fuzz target to run" >&2
    exit 2
fi

run_target() {
    local name=$1 program=$2 option=$3 seed=$4
    local corpus=$build/corpus/$name artifacts=$build/artifacts/$name
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    # The seeds join the working corpus; the source tree is never written.
    local path
    IFS=';' read -ra paths <<<"$seed"
    for path in "${paths[@]}"; do
        if [[ -d "$path" ]]; then
            find "$path" -maxdepth 1 -type f -exec cp -n -t "$corpus" {} +
        elif [[ -f "$path" ]]; then
            cp -n "$path" "$corpus/"
        fi
    done
    # shellcheck disable=SC2086 # the options are separate words
    "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" $option "$corpus" >"$build/logs/$name.log" 2>&1
}

pids=() status=0
finish_one() {
    local index=$1
    if wait "${pids[$index]}"; then
        printf '%-24s ok %12s executions\n' "${names[$index]}" \
            "$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/${names[$index]}.log")"
    else
        printf '%-24s FAILED, see %s\n' "${names[$index]}" "$build/logs/${names[$index]}.log"
        tail -n 40 "$build/logs/${names[$index]}.log" | sed 's/^/    /'
        status=1
    fi
}

echo "Fuzzing ${#names[@]} targets for ${seconds} s each, ${jobs} at once"
next_to_finish=0
for i in "${!names[@]}"; do
    if ((i - next_to_finish >= jobs)); then
        finish_one "$next_to_finish"
        next_to_finish=$((next_to_finish + 1))
    fi
    run_target "${names[$i]}" "${programs[$i]}" "${options[$i]}" "${seeds[$i]}" &
    pids[i]=$!
done
for ((i = next_to_finish; i < ${#names[@]}; i++)); do
    finish_one "$i"
done
exit "$status"
