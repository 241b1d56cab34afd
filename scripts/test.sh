#!/usr/bin/env bash
# Set-up, build and every test: each configuration the README names built, the README's main job
# run on the release programs, unit and interop tests under the sanitizers, then each fuzz target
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
# Every configuration the README names must configure and build, not only the one the tests use;
# the fuzz and bench presets build their fuzz targets and benchmarks and what those need. The fuzz
# targets live in the development build, so its preset finds them already built.
for preset in dev release bench fuzz; do
  stage "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The main job exactly as the README has a new user run it, on the release programs built above:
# a main job that no longer builds or runs fails CI here.
stage "main job"
VELMIR_JOBS="$jobs" bash scripts/demo.sh "The main job, run by CI."

stage "fuzz"
bash scripts/run-fuzzers.sh build/dev "${VELMIR_FUZZ_SECONDS:-30}"

stage "tests"
ctest --preset dev
stage "done"
