#!/usr/bin/env bash
# The pipe server's benchmarks through real processes, each figure beside its anchor from the same
# run:
# - get_status from a signed caller with a new connection per call (p50, p95), with the caller
#   check's signature remembered and checked in full every time, beside the same call on one open
#   connection (no check);
# - a 1 GiB file encrypted through the socket in chunk batches (GB/s), beside
#   "openssl speed -elapsed -evp aes-256-gcm" on 512 KiB blocks (wall-clock time, as ours is) and
#   beside age encrypting the same file to an X25519 recipient, and beside the same client against
#   a peer that answers each batch unsealed (the socket and file copies alone: the floor).
# The engine's request window (60 a minute) is raised for the status runs: they measure the cost
# of a call, not the limit. No test reaches a TPM: custody is probed against a closed port, as on
# a computer without one.
# usage: bench/pipe_bench.sh [bench build folder, default build/bench] [status calls, default 2000]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/bench}")
calls=${2:-2000}
work=$(mktemp -d)
export TPM2TOOLS_TCTI="swtpm:host=127.0.0.1,port=1"
engine_pid=
cleanup() {
  [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null && wait "$engine_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cp "$build/engine/velmir-pipe-test-engine" "$work/"
cp "$build/bench/velmir-pipe-bench-client" "$work/velmir-agent"
mkdir -m 700 "$work/data"

start_engine() {
  # The last run's log says "engine started" too: it goes before this engine may write.
  rm -f "$work/engine.log" "$work/engine.out"
  "$work/velmir-pipe-test-engine" --data-dir "$work/data" "$@" >"$work/engine.out" 2>"$work/engine.log" &
  engine_pid=$!
  for _ in $(seq 200); do
    grep -q "engine started" "$work/engine.log" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the engine did not start"; cat "$work/engine.log"; exit 1
}
stop_engine() { kill "$engine_pid"; wait "$engine_pid" || true; engine_pid=; }

# p50 and p95 of nanosecond figures, one a line, in microseconds.
percentiles() {
  sort -n | awk '{ v[NR] = $1 } END { printf "p50 %7.1f us   p95 %7.1f us", v[int((NR + 1) * 0.50)] / 1000, v[int((NR + 1) * 0.95)] / 1000 }'
}

echo "$calls calls each from a signed caller of $(stat -c %s "$work/velmir-agent") bytes"
# The program must look installed (changed two seconds ago or more) for its signature to be
# remembered.
sleep 2.1
run() { printf '  %-52s %s\n' "$1" "$("$work/velmir-agent" "$2" "$calls" | percentiles)"; }
for check in remembered full; do
  if [ "$check" = full ]; then start_engine --window-limit 1000000 --forget-verified
  else start_engine --window-limit 1000000; fi
  "$work/velmir-agent" status 50 >/dev/null
  run "get_status, new connection, signature $check:" status
  run "file_close, new connection, signature $check:" close
  if [ "$check" = remembered ]; then
    run "get_status, one open connection (no check):" status-open
    run "file_close, one open connection (no check):" close-open
  fi
  stop_engine
done

size=$(( ${VELMIR_BENCH_FILE_MIB:-1024} * 1024 * 1024 ))
echo "file encryption, $((size / 1024 / 1024)) MiB"
head -c "$size" /dev/urandom >"$work/plain"
best_gbps() { sort -g | head -1 | awk -v s="$size" '{ printf "%.2f GB/s (%.3f s)", s / $1 / 1e9, $1 }'; }
for _ in 1 2 3; do
  start_engine --file-session "$size"
  session=$(head -1 "$work/engine.out")
  "$work/velmir-agent" encrypt "$session" "$work/plain" "$work/sealed"
  stop_engine
done >"$work/engine-times"
printf '  through the socket in batches of 8:  %s\n' "$(best_gbps <"$work/engine-times")"
for _ in 1 2 3; do "$work/velmir-agent" echo "$work/plain" "$work/sealed"; done >"$work/echo-times"
printf '  same client, unsealed echo peer:     %s\n' "$(best_gbps <"$work/echo-times")"
openssl_kbps=$(openssl speed -elapsed -evp aes-256-gcm -bytes 524288 -seconds 3 2>/dev/null | awk '/^AES-256-GCM/ { sub("k", "", $2); print $2 }')
printf '  openssl speed aes-256-gcm, 512 KiB:  %.2f GB/s\n' "$(awk -v k="$openssl_kbps" 'BEGIN { print k * 1000 / 1e9 }')"
age-keygen -o "$work/age-key" 2>/dev/null
recipient=$(awk '/public key:/ { print $4 }' "$work/age-key")
for _ in 1 2 3; do
  start=$(date +%s.%N)
  age -r "$recipient" -o "$work/sealed.age" "$work/plain"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
done >"$work/age-times"
printf '  age, X25519 recipient:               %s\n' "$(best_gbps <"$work/age-times")"
