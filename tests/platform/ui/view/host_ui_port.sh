#!/usr/bin/env bash
# The host's --ui-port: a port held by another socket is logged and the host runs on without the view;
# a free port is announced and serves the application's panel (the page and a snapshot on the event
# stream). Ports come from the system (port 0), never the default one; the data folders' settings keep
# every output off (tests/support/quiet_settings.py).
set -u
tolvane="$1"
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A listening socket on a port the system picks, held for the first run.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
time.sleep(60)' >"$data/held" &
holder=$!
for _ in $(seq 50); do [ -s "$data/held" ] && break; sleep 0.1; done
busy=$(cat "$data/held")
[ -n "$busy" ] || fail "no port to hold"
for run in a b; do
  /usr/bin/python3 "$here/../../../support/quiet_settings.py" "$data/$run" || fail "could not write the settings"
done
out=$("$tolvane" --seconds 3 --data-dir "$data/a" --ui-port "$busy" 2>&1) || fail "the run with a busy port exited with $?"
echo "$out" | grep -qF "[ui] cannot listen on 127.0.0.1:$busy: Address already in use" ||
  fail "no log line for the busy port; output: $(echo "$out" | grep -F '[ui]')"
echo "$out" | grep -q "^\[status\]" || fail "the host did not run on after the busy port"
echo "$out" | grep -qF "[ui] http://" && fail "a busy port was announced"
kill "$holder" 2>/dev/null
holder=

# A port that was free a moment ago.
free=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$tolvane" --seconds 6 --data-dir "$data/b" --ui-port "$free" >"$data/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -qF "[ui] http://127.0.0.1:$free/" "$data/out" && break; sleep 0.05; done
grep -qF "[ui] http://127.0.0.1:$free/" "$data/out" || fail "the view was not announced: $(cat "$data/out")"
python3 - "$free" <<'PY' || fail "the view did not serve the panel"
import http.client, sys
port = int(sys.argv[1])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
c.request("GET", "/")
r = c.getresponse()
assert r.status == 200 and b"/ui/view.js" in r.read(), r.status
c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
c.request("GET", "/ui/events")
r = c.getresponse()
assert r.status == 200, r.status
line = r.readline()
assert line.startswith(b"data: ") and b'"type":"snapshot"' in line, line[:200]
PY
wait "$pid" || fail "the run with the view exited with $?"
echo "ok"
