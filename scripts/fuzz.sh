#!/usr/bin/env bash
# Builds the libFuzzer targets of the developer UDP decoders and the VRM importer with clang in
# build-fuzz/ and runs each for a short, bounded time on its seed corpus (fuzz/corpus/<target>/). New
# inputs found on the way go to build-fuzz/corpus/<target>/, so the committed seeds stay as they are; a
# crash fails the script and leaves its reproducer in build-fuzz/.
#   FUZZ_SECONDS  time per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi

seconds=${FUZZ_SECONDS:-20}
cmake -S fuzz -B build-fuzz -G Ninja -DTOLVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"

for target in pmp1_frame orvp_chunk orv_datagram settings vrm; do
  found="build-fuzz/corpus/$target"
  mkdir -p "$found"
  echo "fuzzing $target for ${seconds} s"
  (cd build-fuzz && "./${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "corpus/$target" "../fuzz/corpus/$target" 2>"${target}.log") ||
    { tail -n 60 "build-fuzz/${target}.log"; echo "fuzz target $target failed" >&2; exit 1; }
  grep -E "^stat::number_of_executed_units" "build-fuzz/${target}.log" || true
done
