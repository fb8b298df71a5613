#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing.
set -euo pipefail
# lld: the linker the build prefers (cmake/QelvoDefaults.cmake), several times faster.
# blueprint-tools: bpfmt, the formatter CI holds the Android.bp files to.
# g++-aarch64-linux-gnu, qemu-user, qemu-user-binfmt: the arm64 cross build and its test runs.
pkgs=(cmake ninja-build g++ clang clang-14 libclang-rt-14-dev lld pkg-config googletest libgtest-dev
      libgmock-dev libbenchmark-dev android-libcutils-dev libtinyxml2-dev libcli11-dev help2man
      blueprint-tools g++-aarch64-linux-gnu qemu-user qemu-user-binfmt libboost-dev chromium
      python3)
# nlohmann-json is not among them: it is vendored in third_party/nlohmann_json, the one copy the
# host and the device build use.
# libboost-dev: Boost.Beast and Asio (header-only), qelvo-console's HTTP server. chromium: the
# console's browser test runs the page in it, headless. nodejs and npm (below) bundle the console's page from its lock file.
# python3: the console's Python client (clients/python) and its test against a live stack.
# The arm64 build links Debian's arm64 builds of the same libraries (multiarch). Header-only
# packages (Architecture: all) serve both and are listed above only.
arm64_pkgs=(libgtest-dev:arm64 libgmock-dev:arm64 android-libcutils-dev:arm64
            libtinyxml2-dev:arm64)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
  need_update=1
fi
missing=()
for p in "${pkgs[@]}" "${arm64_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with its own npm): only ask for Debian's when
# there is no npm at all, so the two never conflict.
command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  need_update=1
fi
if ((need_update)); then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
# clang is looked up as plain 'clang'/'clang++' by the dev, fuzz and tsan presets.
command -v clang++ >/dev/null || { echo "deps: clang++ not on PATH" >&2; exit 1; }
