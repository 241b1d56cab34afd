#!/usr/bin/env bash
# Runs the agent's soak on the test desktop with the programs of one build.
#   tests/desktop/soak/run_soak.sh [dev|release] [minutes] [seed]
# dev (the default) is the sanitized test build; release needs `cmake --preset release` built.
# The build's folder is build/<name>; the soak program is built there first when missing.
set -euo pipefail
build="${1:-dev}"
minutes="${2:-1.5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
folder="$root/build/$build"
if [[ ! -d "$folder" ]]; then
  echo "no build folder $folder: configure it with cmake --preset $build" >&2
  exit 2
fi
cmake --build "$folder" --target velmir_agent_soak velmir-engine velmir_agent_driver -j3
seconds="$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')"
export VELMIR_SOAK_SECONDS="$seconds"
if [[ -n "${3:-}" ]]; then export VELMIR_SOAK_SEED="$3"; fi
# No TPM: the engine seals with the account's key store, as in every test.
export TPM2TOOLS_TCTI="swtpm:host=127.0.0.1,port=1"
exec "$folder/tests/desktop/velmir_agent_soak"
