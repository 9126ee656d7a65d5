#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero on any failure.
#
#   ./test.sh                 all stages (what CI runs)
#   ./test.sh --quick         the format check, the normal build and its tests only
#   ./test.sh --stages asan,fuzz
#   ./test.sh --fuzz-seconds 60
#
# Stages: format (every tracked C++ file as the committed .clang-format has it), tidy (the committed
# .clang-tidy over the project's own sources, any finding fails; builds build/ as normal does), normal
# (build/ with warnings as errors, every test), asan (build-asan/, every test under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer), tsan (build-tsan/, the unit and end-to-end tests under
# ThreadSanitizer), fuzz (build-fuzz/, every fuzz target for a bounded time).
set -euo pipefail
cd "$(dirname "$0")"

stages="format,tidy,normal,asan,tsan,fuzz"
fuzz_seconds=25
jobs=2
while [ $# -gt 0 ]; do
    case $1 in
    --quick) stages="format,normal" ;;
    --stages) stages=$2; shift ;;
    --fuzz-seconds) fuzz_seconds=$2; shift ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

. scripts/deps.sh
t640h_install_deps

# A throw-away PostgreSQL server with PostGIS for the database export test (tests/export), listening
# only on a socket in its own folder; stopped and removed when this script ends. The test finds it
# through T640H_PG and skips when there is none.
pg_dir=""
pg_stop()
{
    [ -n "$pg_dir" ] || return 0
    "${pg_run[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$pg_dir"
    pg_dir=""
}
pg_start()
{
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
        echo "no PostgreSQL server installed: the database export test will skip"
        return 0
    fi
    pg_dir=$(mktemp -d /tmp/t640h-pg.XXXXXX)
    pg_run=()
    # the server refuses to run as root
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres "$pg_dir"
        pg_run=(runuser -u postgres --)
    fi
    local port=54329
    "${pg_run[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U t640h >"$pg_dir/initdb.log" 2>&1 &&
        "${pg_run[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
            -o "-p $port -k $pg_dir -c listen_addresses=''" start >/dev/null &&
        "${pg_run[@]}" "$pg_bin/psql" -q -h "$pg_dir" -p $port -U t640h -d postgres \
            -c "CREATE DATABASE t640h_test" &&
        "${pg_run[@]}" "$pg_bin/psql" -q -h "$pg_dir" -p $port -U t640h -d t640h_test \
            -c "CREATE EXTENSION postgis" || {
        echo "the PostgreSQL test server did not start (see $pg_dir): the database export test will skip"
        cat "$pg_dir"/*.log 2>/dev/null | tail -n 20
        pg_stop
        return 0
    }
    export T640H_PG="PG:host=$pg_dir port=$port user=t640h dbname=t640h_test"
    echo "PostgreSQL test server with PostGIS: $T640H_PG"
}
trap pg_stop EXIT
pg_start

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

stage_format()
{
    git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
}

# clang-tidy reads build/'s compile commands and needs its generated uic headers, so this stage builds
# build/ exactly as the normal stage does, which then finds it built. Every source under the layer
# folders, tests and benchmarks included; not the moc, uic and rcc output in build/, nor tests/fuzz,
# whose targets exist only in the clang fuzz build.
stage_tidy()
{
    t640h_build build -DT640H_WERROR=ON
    local root
    root=$(pwd -P | sed 's/[][\.*^$+?(){}|]/\\&/g')
    run-clang-tidy-14 -p build -j "$jobs" -quiet \
        "^$root/(app|bench|device|display|export|libcomm|link|modules|recording|settings|tests|tools)/" 2>&1 |
        { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
}

stage_normal()
{
    t640h_build build -DT640H_WERROR=ON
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
