#!/usr/bin/env bash
# Set-up, build and every test: each configuration the README names built, the README's main job
# run on the release programs, unit and interop tests under the sanitizers, then each fuzz target
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check-format.sh

jobs=$(nproc)
# Every configuration the README names must configure and build, not only the one the tests use.
for preset in dev release bench fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The main job exactly as the README has a new user run it, on the release programs built above:
# a main job that no longer builds or runs fails CI here.
VELMIR_JOBS="$jobs" bash scripts/demo.sh "The main job, run by CI."

bash scripts/run-fuzzers.sh build/fuzz "${VELMIR_FUZZ_SECONDS:-30}"

ctest --preset dev
