#!/usr/bin/env bash
# Set-up, build and every test: unit and interop tests under the sanitizers, then each fuzz target
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check-format.sh

jobs=$(nproc)
# The release and benchmark configurations must stay configurable even though CI builds neither.
cmake --preset release >/dev/null
cmake --preset bench >/dev/null
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/run-fuzzers.sh build/fuzz "${VELMIR_FUZZ_SECONDS:-30}"

ctest --preset dev
