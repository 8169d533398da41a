#!/usr/bin/env bash
# `tolvane --body-mode full --diagnostics keypoints,filter-probe,rest-dump,compare`: the run leaves the
# keypoint table (1743 columns in every line, read by Python's csv module), the filter-tuning table
# (written when its 10 s recording ends, 3 s after start) and the rest-pose report, and the comparison
# head is cloned beside the avatar. Runs start at the main scene; the UI view stays off (no port).
set -u
tolvane="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Outputs off and their ports free ones, so the run sends nothing to a user's own receivers.
/usr/bin/python3 "$(dirname "$0")/../support/quiet_settings.py" "$data" --template || fail "cannot write the settings"

out=$("$tolvane" --data-dir "$data" --body-mode full --diagnostics keypoints,filter-probe,rest-dump,compare \
        --seconds 14 --ui-port 0 --scene main 2>&1) || fail "the run exited with $?"
shopt -s nullglob
keypoints=("$data"/KeypointRecordings/Pelm_keypoints_*.csv)
tables=("$data"/Diagnostics/filter_tuning_*.csv)
[ ${#keypoints[@]} -eq 1 ] || fail "expected one keypoint table, found ${#keypoints[@]}"
[ ${#tables[@]} -eq 1 ] || fail "expected one filter-tuning table, found ${#tables[@]}"
[ -f "$data/Diagnostics/RobotRestPose_dump.txt" ] || fail "no rest-pose report"
grep -q "^MODEL	name=robot " "$data/Diagnostics/RobotRestPose_dump.txt" || fail "the report names no rig"
grep -q "^canon	HAND	" "$data/Diagnostics/RobotRestPose_dump.txt" || fail "the report has no canonical pass"
echo "$out" | grep -qF "[MediaPipeCompareHead] cloned TolvaneHead: 52 blend shapes bound" || fail "no comparison head"
grep -q "^smplx,raw," "${tables[0]}" || fail "the filter table has no smplx channel"
/usr/bin/python3 - "${keypoints[0]}" <<'PY' || fail "the keypoint table does not read back"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))
assert len(rows) > 100, len(rows)
assert {len(r) for r in rows} == {1743}, {len(r) for r in rows}
assert rows[0][0] == 'pair_id' and rows[2][3] == 'python'
PY
echo "PASS"
