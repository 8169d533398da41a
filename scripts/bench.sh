#!/usr/bin/env bash
# The benchmark pass: every benchmark briefly, then the two per-frame figures side by side: the
# whole-pipeline benchmark's (a steady state with hot caches) and the host's own CPU time per displayed
# frame on recorded input (scripts/cpu_report.sh). Figures to watch, not a pass or fail.
#
#   scripts/bench.sh [BUILD] [SECONDS]     (defaults: build, 10; by hand, 60 s gives the steadier figure)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"

# The benchmarks keep their data in the build tree, never in the user's data folder.
XDG_DATA_HOME="$PWD/$build/bench-data-home" "$build/bench/tolvane_bench" --benchmark_min_time=0.01 \
  --benchmark_out="$build/bench.json" --benchmark_out_format=json >/dev/null
python3 - "$build/bench.json" <<'PY'
import json, sys
rows = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b["name"].startswith("BM_MainSceneFrame")]
if not rows:
    sys.exit("bench: no BM_MainSceneFrame result")
b = rows[0]
if b.get("error_occurred"):
    print("pipeline benchmark: skipped: %s" % b.get("error_message", ""))
else:
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    print("pipeline benchmark (BM_MainSceneFrame): %.0f us per frame (compute %.0f, send %.0f)"
          % (b["real_time"] * scale, b["compute_us"], b["send_us"]))
PY
bash scripts/cpu_report.sh "$build/src/host/tolvane" "$seconds"
