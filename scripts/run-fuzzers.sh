#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, several at once. Any crash,
# leak or time-out fails the run.
#
# Where each target starts (the same convention for every library; see velmir_fuzz_seeds in
# cmake/Velmir.cmake):
#   <folder>/fuzz/corpus/<target>/   hand-made seeds, kept in the source tree
#   <build>/fuzz-seeds/<target>/     seeds made by the build (development PKI, the libraries' own
#                                    encoders): certificates, key pairs, key shares, records...
#   <folder>/fuzz/<target>.dict      a dictionary of the format's keywords, when it has any
# <folder> is any folder of the source tree (ipc-proto, agent/shell-fw, ...). New inputs a run
# finds go to a scratch corpus and are thrown away; seeds are only read.
#
# Time: each target runs for <seconds> (default 30), but the whole stage is kept within
# VELMIR_FUZZ_BUDGET seconds of wall time (default 60 per core, so 2 minutes on a 2-core CI
# machine): with more targets than fit, each gets budget x parallel / targets seconds, never less
# than 5, so every target still runs. CI fuzzes a short while to replay the seeds and catch what a
# change breaks at once; longer searches are run by hand with a larger budget. A target is one process on one core: they run
# VELMIR_FUZZ_JOBS at a time (default one per core).
set -uo pipefail
build=${1:?usage: run-fuzzers.sh <fuzz build dir> [seconds]}
seconds=${2:-30}
source_dir="$(realpath "$(dirname "$0")/..")"
build="$(realpath -m "$build")"
dir="$build/fuzzers"
[ -d "$dir" ] || { echo "fuzz: no fuzz targets built"; exit 0; }

cores=$(nproc)
parallel=${VELMIR_FUZZ_JOBS:-$cores}
budget=${VELMIR_FUZZ_BUDGET:-$(( 60 * cores ))}
targets=()
for target in "$dir"/*; do
  [ -x "$target" ] && targets+=("$target")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets built"; exit 0; }
fair=$(( budget * parallel / ${#targets[@]} ))
(( fair < 5 )) && fair=5
(( seconds > fair )) && seconds=$fair
echo "fuzz: ${#targets[@]} targets, $seconds s each, $parallel at a time"

# Hand-made seeds and dictionaries anywhere in the source tree, outside builds and npm packages.
seed_folders=$(find "$source_dir" \( -name node_modules -o -path "$source_dir/build" \) -prune \
               -o -type d -path '*/fuzz/corpus/*' -print)
dictionaries=$(find "$source_dir" \( -name node_modules -o -path "$source_dir/build" \) -prune \
               -o -type f -path '*/fuzz/*.dict' -print)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Crashing inputs are kept beside the build so a failure can be replayed.
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
names=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  names+=("$name")
  mkdir -p "$work/$name/corpus"
  inputs=("$work/$name/corpus")
  for seeds in $(grep -E "/fuzz/corpus/$name\$" <<<"$seed_folders") "$build/fuzz-seeds/$name"; do
    [ -d "$seeds" ] && inputs+=("$seeds")
  done
  options=()
  dict=$(grep -E "/fuzz/$name\.dict\$" <<<"$dictionaries" | head -1)
  [ -n "$dict" ] && options+=("-dict=$dict")
  echo "$(( ${#inputs[@]} - 1 ))" >"$work/$name.seeds"
  (
    cd "$work/$name" || exit 1
    "$target" "${inputs[@]}" "${options[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" >"$work/$name.log" 2>&1
    echo $? >"$work/$name.rc"
  ) &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
done
wait
failed=0
for name in "${names[@]}"; do
  log="$work/$name.log"
  if [ "$(cat "$work/$name.rc" 2>/dev/null)" = "0" ]; then
    start=$(grep -Eo 'INITED cov: [0-9]+' "$log" | grep -Eo '[0-9]+$')
    end=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+$')
    runs=$(grep -Eo 'Done [0-9]+ runs' "$log" | tail -1 | grep -Eo '[0-9]+')
    echo "fuzz: $name ok, cov ${end:-?} (${start:-?} from $(cat "$work/$name.seeds") seed" \
         "folders), ${runs:-?} runs"
  else
    echo "fuzz: $name FAILED"; tail -n 40 "$log"; failed=1
  fi
done
exit $failed
