#!/usr/bin/env bash
# Set-up, build and every test: each configuration the README names built, the README's main job
# run on the release programs, unit and interop tests under the sanitizers, and each fuzz target
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's start in the log, with the seconds since the start, to see where CI time goes.
stage() { echo "== [test.sh ${SECONDS} s] $*"; }

stage "set-up"
bash scripts/setup.sh
stage "format"
bash scripts/check-format.sh

jobs=$(nproc)
stage "build dev"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"

# Most of the suite waits on test desktops, processes and sockets, so it runs while the other
# configurations build. The builds go at the lowest priority: they fill only the cores the tests
# leave idle, and each test runs as fast as on an idle machine. The main job and the fuzz run,
# which have time limits of their own, wait for the tests.
stage "tests start (their output follows when they end)"
tests_log=$(mktemp)
setsid ctest --preset dev >"$tests_log" 2>&1 &
tests_group=$!
trap 'kill -- "-$tests_group" 2>/dev/null || true' EXIT

# Every configuration the README names must configure and build, not only the one the tests use;
# the fuzz and bench presets build their fuzz targets and benchmarks and what those need.
for preset in release bench fuzz; do
  stage "build $preset"
  nice -n 19 cmake --preset "$preset" >/dev/null
  nice -n 19 cmake --build --preset "$preset" -j "$jobs"
done

stage "tests (waiting for them)"
tests_status=0
wait "$tests_group" || tests_status=$?
trap - EXIT
cat "$tests_log"
rm -f "$tests_log"
[ "$tests_status" = 0 ] || { stage "tests failed"; exit "$tests_status"; }

# The main job exactly as the README has a new user run it, on the release programs built above:
# a main job that no longer builds or runs fails CI here.
stage "main job"
VELMIR_JOBS="$jobs" bash scripts/demo.sh "The main job, run by CI."

stage "fuzz"
bash scripts/run-fuzzers.sh build/fuzz "${VELMIR_FUZZ_SECONDS:-30}"
stage "done"
