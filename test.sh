#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero on any failure.
#
#   ./test.sh                 all stages (what CI runs)
#   ./test.sh --quick         the normal build and its tests only
#   ./test.sh --stages asan,fuzz
#   ./test.sh --fuzz-seconds 60
#
# Stages: normal (build/, every test), asan (build-asan/, every test under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer), tsan (build-tsan/, the unit and end-to-end tests under
# ThreadSanitizer), fuzz (build-fuzz/, every fuzz target for a bounded time).
set -euo pipefail
cd "$(dirname "$0")"

stages="normal,asan,tsan,fuzz"
fuzz_seconds=25
jobs=2
while [ $# -gt 0 ]; do
    case $1 in
    --quick) stages="normal" ;;
    --stages) stages=$2; shift ;;
    --fuzz-seconds) fuzz_seconds=$2; shift ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

. scripts/deps.sh
t640h_install_deps

# Tests run on the offscreen platform; a display is provided anyway for any that asks for one.
run_ctest()
{
    local dir=$1
    shift
    local cmd=(ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@")
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a -s "-screen 0 1600x1000x24" "${cmd[@]}"
    else
        "${cmd[@]}"
    fi
}

stage_normal()
{
    t640h_build build
    run_ctest build
}

stage_asan()
{
    t640h_build build-asan -DT640H_SANITIZE=address -DT640H_BENCH=OFF
    run_ctest build-asan
}

# The threaded code lives in the transport, link, device and window paths; the unit and end-to-end
# tests drive all of them.
stage_tsan()
{
    t640h_build build-tsan -DT640H_SANITIZE=thread -DT640H_BENCH=OFF
    run_ctest build-tsan -L 'unit|e2e'
}

stage_fuzz()
{
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DT640H_FUZZ=ON -DT640H_BENCH=OFF \
        -DT640H_FUZZ_SECONDS="$fuzz_seconds"
    cmake --build build-fuzz --target fuzzers -j "$jobs"
    # one fuzzer at a time: each uses a whole core and its time is what bounds the stage
    run_ctest build-fuzz -L fuzz -j 1
}

summary=()
failed=0
IFS=, read -r -a selected <<<"$stages"
for stage in "${selected[@]}"; do
    if ! declare -F "stage_$stage" >/dev/null; then
        echo "unknown stage: $stage" >&2
        exit 2
    fi
    echo "=== stage $stage"
    start=$SECONDS
    # a subshell of its own so that its first failing command ends the stage, not the script
    set +e
    (
        set -e
        "stage_$stage"
    )
    rc=$?
    set -e
    if [ $rc -eq 0 ]; then
        result=passed
    else
        result=FAILED
        failed=1
    fi
    summary+=("$(printf 'stage %-7s %-7s %4d min %02d s' "$stage" "$result" $(((SECONDS - start) / 60)) \
        $(((SECONDS - start) % 60)))")
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $failed
