#!/usr/bin/env bash
# The pipe server's benchmarks through real processes, each figure beside its anchor from the same
# run:
# - get_status from a signed caller with a new connection per call (p50, p95), with the caller
#   check's signature remembered and checked in full every time, beside the same call on one open
#   connection (no check);
# - the engine's resident size idle, after 1,000 get_status calls and after the file runs;
# - a 1 GiB file encrypted and decrypted through the socket in chunk batches, in interleaved
#   rounds beside "openssl speed -elapsed -evp aes-256-gcm" on 512 KiB blocks (encrypt and
#   -decrypt; wall-clock time, as ours is), beside the same client against a peer that answers
#   each batch unsealed (the socket and file copies alone: the floor), and beside age encrypting
#   and decrypting the same file with an X25519 key. Each row gives its best and median round and
#   the ratio of its median to the anchors.
# Files live on tmpfs (/dev/shm), so that writeback never enters a figure. The engine's request
# window (60 a minute) is raised for the status runs: they measure the cost of a call, not the
# limit. No test reaches a TPM: custody is probed against a closed port, as on a computer without
# one.
# usage: bench/pipe_bench.sh [bench build folder, default build/bench] [status calls, default 2000]
#        [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/bench}")
calls=${2:-2000}
rounds=${3:-5}
work=$(mktemp -d -p /dev/shm)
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

rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$engine_pid/status"; }

size=$(( ${VELMIR_BENCH_FILE_MIB:-1024} * 1024 * 1024 ))
head -c "$size" /dev/urandom >"$work/plain"
head -c 32 /dev/urandom >"$work/file-key"
age-keygen -o "$work/age-key" 2>/dev/null
recipient=$(awk '/public key:/ { print $4 }' "$work/age-key")

# One row's seconds per round go to "$work/t.<row>", one a line.
seconds_of() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }
engine_file() {  # encrypt|decrypt input output
  if [ "$1" = decrypt ]; then start_engine --file-session "$size" --file-key "$work/file-key" --decrypt-session
  else start_engine --file-session "$size" --file-key "$work/file-key"; fi
  "$work/velmir-agent" "$1" "$(head -1 "$work/engine.out")" "$2" "$3"
  stop_engine
}
# openssl's own figure, turned into the seconds our file size would take.
openssl_seconds() {
  openssl speed -elapsed -evp aes-256-gcm -bytes 524288 -seconds 2 "$@" 2>/dev/null |
    awk -v s="$size" '/^AES-256-GCM/ { sub("k", "", $2); print s / ($2 * 1000) }'
}

echo "engine resident size (get_status calls on new connections, then one file run)"
start_engine --window-limit 1000000 --file-session "$size" --file-key "$work/file-key"
idle=$(rss_kib)
"$work/velmir-agent" status 1000 >/dev/null
after_calls=$(rss_kib)
"$work/velmir-agent" encrypt "$(head -1 "$work/engine.out")" "$work/plain" "$work/sealed" >/dev/null
after_file=$(rss_kib)
stop_engine
printf '  idle %d KiB   after 1,000 calls %d KiB (%.2fx idle)   after a %d MiB file %d KiB (%.2fx)\n' \
  "$idle" "$after_calls" "$(awk -v a="$after_calls" -v b="$idle" 'BEGIN { print a / b }')" \
  "$((size / 1024 / 1024))" "$after_file" "$(awk -v a="$after_file" -v b="$idle" 'BEGIN { print a / b }')"

echo "file encryption and decryption, $((size / 1024 / 1024)) MiB on tmpfs, $rounds interleaved rounds"
rm -f "$work"/t.*
for _ in $(seq "$rounds"); do
  engine_file encrypt "$work/plain" "$work/sealed" >>"$work/t.engine-encrypt"
  engine_file decrypt "$work/sealed" "$work/opened" >>"$work/t.engine-decrypt"
  cmp -s "$work/plain" "$work/opened" || { echo "the decrypted file differs"; exit 1; }
  rm -f "$work/opened"
  "$work/velmir-agent" echo "$work/plain" "$work/echoed" >>"$work/t.echo"
  rm -f "$work/echoed"
  openssl_seconds >>"$work/t.openssl-encrypt"
  openssl_seconds -decrypt >>"$work/t.openssl-decrypt"
  seconds_of age -r "$recipient" -o "$work/sealed.age" "$work/plain" >>"$work/t.age-encrypt"
  seconds_of age -d -i "$work/age-key" -o "$work/opened.age" "$work/sealed.age" >>"$work/t.age-decrypt"
  rm -f "$work/sealed.age" "$work/opened.age"
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
best() { sort -g "$1" | head -1; }
row() {  # label row [anchor rows...]
  local label=$1 name=$2 m b
  shift 2
  m=$(median "$work/t.$name"); b=$(best "$work/t.$name")
  printf '  %-34s best %5.2f GB/s  median %5.2f GB/s' "$label" \
    "$(awk -v s="$size" -v t="$b" 'BEGIN { print s / t / 1e9 }')" \
    "$(awk -v s="$size" -v t="$m" 'BEGIN { print s / t / 1e9 }')"
  for anchor in "$@"; do
    printf '   %.2fx %s' "$(awk -v a="$(median "$work/t.$anchor")" -v t="$m" 'BEGIN { print a / t }')" "$anchor"
  done
  echo
}
row "openssl aes-256-gcm encrypt:" openssl-encrypt
row "openssl aes-256-gcm decrypt:" openssl-decrypt
row "same client, unsealed echo peer:" echo openssl-encrypt
row "through the socket, encrypt:" engine-encrypt openssl-encrypt echo age-encrypt
row "through the socket, decrypt:" engine-decrypt openssl-decrypt echo age-decrypt
row "age, X25519 recipient, encrypt:" age-encrypt openssl-encrypt
row "age, X25519 recipient, decrypt:" age-decrypt openssl-decrypt
