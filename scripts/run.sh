#!/usr/bin/env bash
# Installs what is needed, builds the host and runs the main scene. Extra arguments go to tolvane.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tolvane
exec build/src/host/tolvane --scene main "$@"
