#!/usr/bin/env bash
# `tolvane --diagnostics vis-trace` with the settings' full-body mode on: the host writes
# <data>/Diagnostics/orvat_vis_<time>.csv, which Python's csv module reads with 114 columns in every line;
# without the switch no Diagnostics folder appears. Runs start at the main scene; the UI view stays off
# (no port).
set -u
tolvane="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The first run lays out the data folder from the template; then the saved body mode is full body.
"$tolvane" --data-dir "$data" --frames 1 --ui-port 0 --scene main >/dev/null 2>&1 || fail "the first run exited with $?"
grep -q '"fullbody":0' "$data/settings.json" || fail "no full-body setting in settings.json"
# The template's outputs stream to the ports a user's own receivers listen on: from here on every output
# is off (tests/support/quiet_settings.py).
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 "$here/../support/quiet_settings.py" "$data" --template fullbody=1 || fail "could not write the settings"

"$tolvane" --data-dir "$data" --frames 120 --ui-port 0 --scene main >/dev/null 2>&1 || fail "the run without the switch exited with $?"
[ -e "$data/Diagnostics" ] && fail "a Diagnostics folder without the switch"

out=$("$tolvane" --data-dir "$data" --diagnostics vis-trace --frames 120 --ui-port 0 --scene main 2>&1) ||
  fail "the run with the switch exited with $?"
shopt -s nullglob
files=("$data"/Diagnostics/orvat_vis_*.csv)
[ ${#files[@]} -eq 1 ] || fail "expected one trace file, found ${#files[@]}"
echo "$out" | grep -qF "[VisibilityTrace] writing ${files[0]}" || fail "the trace's path was not logged"
/usr/bin/python3 - "${files[0]}" <<'PY' || fail "the trace does not read back"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))
assert len(rows) > 20, len(rows)
assert {len(r) for r in rows} == {114}, {len(r) for r in rows}
assert rows[0][0] == 't' and rows[0][-1] == 'hipsZ'
PY
echo "PASS"
