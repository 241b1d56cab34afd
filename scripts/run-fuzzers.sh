#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, several at once. Any crash,
# leak or time-out fails the run.
set -uo pipefail
build=${1:?usage: run-fuzzers.sh <fuzz build dir> [seconds]}
seconds=${2:-30}
dir="$(realpath -m "$build/fuzzers")"
[ -d "$dir" ] || { echo "fuzz: no fuzz targets built"; exit 0; }

parallel=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Crashing inputs are kept beside the build so a failure can be replayed.
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
names=()
for target in "$dir"/*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  names+=("$name")
  mkdir -p "$work/$name/corpus"
  # A target's seed inputs, when its library keeps some in fuzz/corpus/<target>/.
  for seeds in "$(dirname "$0")"/../*/fuzz/corpus/"$name"; do
    [ -d "$seeds" ] && cp "$seeds"/* "$work/$name/corpus/"
  done
  (
    cd "$work/$name" || exit 1
    "$target" corpus -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$(realpath "$artifacts")/$name-" >"$work/$name.log" 2>&1
    echo $? >"$work/$name.rc"
  ) &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
done
wait
failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$work/$name.rc" 2>/dev/null)" = "0" ]; then
    echo "fuzz: $name ok ($(grep -Eo 'Done [0-9]+ runs' "$work/$name.log" | tail -1))"
  else
    echo "fuzz: $name FAILED"; tail -n 40 "$work/$name.log"; failed=1
  fi
done
exit $failed
