#!/usr/bin/env bash
# play.sh -- installs what the show needs where it is missing, builds QU4RTZ.M1R4GE and plays it
# in this terminal. Options after the name go to the show (bash play.sh --fps 30).
#   QM_JOBS=N   parallel build jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")"
say() { echo "play.sh: $*" >&2; }

say "checking the packages the show needs"
bash tools/install-deps.sh show
# Configured once; later builds re-run cmake by themselves when a CMakeLists.txt changes.
if [ ! -f build/CMakeCache.txt ]; then
  say "configuring the build in build/"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=OFF >/dev/null
fi
say "building the show and its data (build/)"
# Only the show and what it reads; cmake shows its percentage as it goes. A build with nothing
# to do prints nothing.
if ! cmake --build build --target quartz-mirage -j"${QM_JOBS:-$(nproc)}" |
     { grep -v -e '] Built target' -e '^Consolidate compiler' || true; }; then
  say "the build failed"
  exit 1
fi
say "starting the show (Escape ends it; it ends by itself after three minutes)"
cd build
exec ./quartz-mirage "$@"
