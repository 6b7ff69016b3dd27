#!/usr/bin/env bash
# play.sh -- installs what is missing, builds QU4RTZ.M1R4GE and plays it in this terminal.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
cd build
exec ./quartz-mirage
