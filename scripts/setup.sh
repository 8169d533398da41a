#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs. Sourced by run.sh and test.sh.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libjpeg62-turbo-dev zlib1g-dev
          libtinygltf-dev libstb-dev
          libssl-dev openssl
          libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libpng-dev
          liblo-tools python3
          libcpp-httplib-dev chromium python3-websocket
          libfreetype-dev fonts-noto-cjk)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
