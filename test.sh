#!/usr/bin/env bash
# test.sh -- installs what is missing, builds QU4RTZ.M1R4GE with its tests and runs them all.
#   QM_SANITIZE=address,undefined | thread   build with sanitizers
#   QM_BUILD_DIR=folder                     build folder (default: build-test, or per sanitizer)
#   QM_BUILD_TARGETS="a b"                  build only these targets (default: all), for a run
#                                           whose QM_CTEST_ARGS select only their tests
#   QM_CTEST_ARGS="..."                     extra arguments for ctest (for instance -R Sync)
#   QM_BENCH=OFF                            leave the benchmarks out (default ON)
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh

san="${QM_SANITIZE:-}"
dir="${QM_BUILD_DIR:-build-test${san:+-${san//,/-}}}"
type=Release
[ -n "$san" ] && type=RelWithDebInfo

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DQM_SANITIZE="$san" -DQM_TESTS=ON -DQM_BENCH="${QM_BENCH:-ON}" >/dev/null
targets=()
for t in ${QM_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
cd "$dir"
# shellcheck disable=SC2086
ctest --output-on-failure --no-tests=error -j"$(nproc)" ${QM_CTEST_ARGS:-}
