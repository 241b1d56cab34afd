#!/usr/bin/env bash
# Runs a test program as an ordinary account: as "nobody" when called by root (CI runs as root),
# as it is otherwise. Tests that need a second account take another path when they are not root;
# this is how CI runs that path too. The program is copied into a fresh folder that the account
# can reach, since the build folder may lie under a home folder closed to others.
# usage: run-as-ordinary-user.sh <test program> [arguments...]
set -euo pipefail
program=${1:?usage: run-as-ordinary-user.sh <test program> [arguments...]}
shift
if [ "$(id -u)" != 0 ]; then
  exec "$program" "$@"
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
chmod 0755 "$copy"
cp "$program" "$copy/"
cd "$copy"
setpriv --reuid=nobody --regid=nogroup --clear-groups "$copy/$(basename "$program")" "$@"
