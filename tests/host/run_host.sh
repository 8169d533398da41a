#!/usr/bin/env bash
# The host runs by itself for a bounded time, prints its status lines, streams to the outputs the shipped
# settings template turns on, and ends cleanly on SIGINT/SIGTERM.
set -u
tolvane="$1"
data=$(mktemp -d)
listener_pid=
trap '[ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null; rm -rf "$data"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A VMC listener on the template's target: counts the datagrams that reach 127.0.0.1:39539.
python3 - "$data/vmc" <<'PY' &
import socket, sys, time
out = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    s.bind(("127.0.0.1", 39539))
except OSError as e:
    open(out + ".ready", "w").write("bind failed: %s\n" % e)
    sys.exit(1)
open(out + ".ready", "w").write("ok\n")
s.settimeout(0.5)
count, end = 0, time.time() + 20
while time.time() < end:
    try:
        data, _ = s.recvfrom(65536)
        count += 1
        open(out, "w").write("%d %s\n" % (count, data[:16].hex()))
    except socket.timeout:
        pass
PY
listener_pid=$!
for _ in $(seq 50); do [ -f "$data/vmc.ready" ] && break; sleep 0.1; done
[ "$(cat "$data/vmc.ready" 2>/dev/null)" = ok ] || fail "VMC listener: $(cat "$data/vmc.ready" 2>/dev/null)"

out=$("$tolvane" --seconds 5 --data-dir "$data/a") || fail "--seconds 5 exited with $?"
lines=$(grep -c '^\[status\] fps ' <<<"$out")
[ "$lines" -ge 3 ] || fail "expected status lines, got: $out"
[ -f "$data/a/settings.json" ] || fail "the settings template was not copied into the data folder"

# From 2 s on (the outputs switch on at 1.5 s) the status line lists every output of the template.
late=$(grep '^\[status\] fps ' <<<"$out" | tail -n +2)
grep -q 'out: Unity UE LLF LL SteamVR OSC' <<<"$late" || fail "outputs not shown as on: $out"
grep -q 'tracked pose hands face' <<<"$late" || fail "tracked parts not shown: $out"
# The output avatar moves with the synthetic performer: its forearm directions change.
forearms=$(grep -o 'forearms: L([^)]*) R([^)]*)' <<<"$out" | sort -u | wc -l)
[ "$forearms" -ge 2 ] || fail "the forearm directions did not change: $out"

# The VMC output reached the listener.
sleep 0.6
[ -s "$data/vmc" ] || fail "no datagram arrived on 127.0.0.1:39539"
vmc=$(cat "$data/vmc")
[ "${vmc#* }" != "${vmc}" ] && case "${vmc#* }" in 2362756e646c65*) ;; *) fail "not an OSC bundle: $vmc";; esac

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
