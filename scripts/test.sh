#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: once in a plain build (with a short
# benchmark pass), once under AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzzing pass
# over the decoders of outside input.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# A short benchmark pass; prints the whole-pipeline benchmark's figure beside the host's own (10 s run).
bash scripts/bench.sh build 10

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

bash scripts/fuzz.sh
