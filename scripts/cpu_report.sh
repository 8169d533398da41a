#!/usr/bin/env bash
# The host's own figure: process CPU time per displayed frame and the frames run, for a fixed run of the
# host on recorded input. The benchmarks measure a steady state with hot caches; the host's frames run
# after a sleep, so both figures are read side by side.
#
#   scripts/cpu_report.sh [TOLVANE] [SECONDS]     (defaults: build/src/host/tolvane, 60)
#
# Records the synthetic performer for SECONDS (plus the host's 2 s start-up and a margin) with --record,
# then replays it with --replay --cpu-report for SECONDS after the start-up. Everything stays in a
# temporary folder; the outputs the settings template turns on are pointed at a local sink on a free
# port, never at the ports a user's own receivers listen on.
set -euo pipefail
cd "$(dirname "$0")/.."
tolvane="${1:-build/src/host/tolvane}"
seconds="${2:-60}"
startup=2  # the host's --cpu-report leaves out its first 2 s
export TOLVANE_ASSET_DIR="${TOLVANE_ASSET_DIR:-$PWD/assets}"

work=$(mktemp -d)
sink_pid=
trap '[ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"' EXIT

# A sink on a free loopback port that reads and drops whatever the outputs send.
python3 - "$work/sink.port" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1] + ".tmp", "w").write("%d\n" % s.getsockname()[1])
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    s.recv(65536)
PY
sink_pid=$!
for _ in $(seq 50); do [ -s "$work/sink.port" ] && break; sleep 0.1; done
[ -s "$work/sink.port" ] || { echo "cpu_report: the sink did not start" >&2; exit 1; }
port=$(cat "$work/sink.port")

# The shipped template with every target port on the sink.
mkdir -p "$work/data"
cp "$TOLVANE_ASSET_DIR"/data_template/* "$work/data/"
python3 - "$work/data/settings.json" "$port" <<'PY'
import json, sys
path, port = sys.argv[1], int(sys.argv[2])
settings = json.load(open(path))
for key in settings:
    if key.startswith("port"):
        settings[key] = port
json.dump(settings, open(path, "w"), indent=4)
PY

# The live view stays off (its default port belongs to the user's own host); the host's log goes to a
# file, shown only when a run fails.
fail() { echo "cpu_report: $*" >&2; cat "$work/host.log" >&2; exit 1; }
"$tolvane" --scene main --ui-port 0 --data-dir "$work/data" --seconds "$((seconds + startup + 2))" --record "$work/input.rec" \
  >/dev/null 2>"$work/host.log" || fail "the recording run failed"
"$tolvane" --scene main --ui-port 0 --data-dir "$work/data" --seconds "$((seconds + startup))" --replay "$work/input.rec" --cpu-report \
  >"$work/replay.out" 2>"$work/host.log" || fail "the replay run failed"
report=$(grep '^\[cpu\]' "$work/replay.out") || fail "the host printed no report"
echo "host, ${seconds} s on recorded input: ${report#\[cpu\] }"
