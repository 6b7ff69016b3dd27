#!/usr/bin/env bash
# test-web.sh -- the browser build's tests: the show in headless Chromium (Debian's chromium,
# driven by playwright-core from npm; no browser is downloaded), against the native build.
#
#   bash tools/test-web.sh
#
# Installs chromium where it is missing, builds dist/web when it is not there
# (tools/build-web.sh), makes sure the native reference programs frame_hashes and
# quartz-capture are built in QM_NATIVE_BUILD_DIR (default build-test, the folder of test.sh;
# configured as test.sh does when missing), installs the test's npm packages from
# web/package-lock.json (npm ci) and runs the tests one file after another (node --test): the
# audio run must not share the processors.
# First the conversion's identity tests and the effects' tests, built for node by build-web.sh,
# check the WebAssembly SIMD paths against the portable code.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need=()
installed chromium || need+=(chromium)
command -v npm >/dev/null || need+=(npm)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  # The lock that every apt-get of this project's scripts takes (see tools/install-deps.sh).
  apt_get() {
    $sudo flock -w 900 /var/lock/quartz-mirage-apt.lock \
      env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
  }
  apt_get update -q >/dev/null
  apt_get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

native="${QM_NATIVE_BUILD_DIR:-build-test}"
if [ ! -x "$native/frame_hashes" ] || [ ! -x "$native/quartz-capture" ]; then
  bash tools/install-deps.sh
  [ -f "$native/CMakeCache.txt" ] ||
    cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=ON -DQM_BENCH=ON >/dev/null
  cmake --build "$native" --target frame_hashes quartz-capture qm_data -j"$(nproc)" >/dev/null
fi
if [ ! -f dist/web/index.html ] || [ ! -f build-web/wasm/web_node_tests.js ]; then
  QM_WEB_TESTS=1 QM_NATIVE_BUILD_DIR="$native" bash tools/build-web.sh
fi

# The build's vector paths against the portable code, under node (emscripten's output needs
# --no-experimental-fetch there), in a folder of their own for the files they write.
echo "== the WebAssembly SIMD paths under node: conversion identity, arctangent, tunnel, warp" >&2
scratch=$(mktemp -d)
(cd "$scratch" && node --no-experimental-fetch "$OLDPWD/build-web/wasm/web_node_tests.js" --gtest_brief=1) ||
  { rm -rf "$scratch"; exit 1; }
rm -rf "$scratch"

export QM_NATIVE_BUILD_DIR="$native"
cd web
npm ci --no-audit --no-fund --loglevel=error >/dev/null
npm test
