#!/usr/bin/env bash
# The host runs by itself for a bounded time, prints its status lines, and ends cleanly on SIGINT/SIGTERM.
set -u
tolvane="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tolvane" --seconds 3 --data-dir "$data/a") || fail "--seconds 3 exited with $?"
lines=$(grep -c '^\[status\] fps ' <<<"$out")
[ "$lines" -ge 2 ] || fail "expected status lines, got: $out"

for sig in INT TERM; do
  "$tolvane" --data-dir "$data/b" >/dev/null &
  pid=$!
  sleep 1
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "SIG$sig ended the run with status $rc"
done

"$tolvane" --frames 0 >/dev/null 2>&1 && fail "--frames 0 was accepted"
echo "host runs: ok"
