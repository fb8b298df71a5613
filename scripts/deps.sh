#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang clang-14 libclang-rt-14-dev pkg-config googletest libgtest-dev
      libgmock-dev libbenchmark-dev android-libcutils-dev libtinyxml2-dev
      libcli11-dev help2man)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
# clang is looked up as plain 'clang'/'clang++' by the fuzz preset.
command -v clang++ >/dev/null || { echo "deps: clang++ not on PATH" >&2; exit 1; }
