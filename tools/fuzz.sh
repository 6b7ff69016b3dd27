#!/usr/bin/env bash
# fuzz.sh -- builds the fuzz targets of tests/fuzz with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder, runs them over their corpus and kept crashes
# (ctest), then fuzzes each one for a fixed time, several at once.
#   QM_FUZZ_SECONDS=30      time per target (0: only the corpus and the kept crashes)
#   QM_FUZZ_JOBS=N          targets fuzzed at once (default: the number of processors)
#   QM_FUZZ_TARGETS="a b"   only these targets (default: all)
#   QM_BUILD_DIR=build-fuzz build folder
# New inputs found while fuzzing stay in the build folder (BUILD/fuzz-work/<target>); a crash
# is kept as BUILD/fuzz-crashes/<target>-crash-<hash>, to be copied into
# tests/fuzz/regress/<target>/ once fixed. Prints executions and coverage per target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

seconds="${QM_FUZZ_SECONDS:-30}"
jobs="${QM_FUZZ_JOBS:-$(nproc)}"
dir="${QM_BUILD_DIR:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_FUZZ=ON -DQM_SANITIZE=address,undefined -DQM_SOUND_DEVICE=none \
  -DQM_SHOW=ON -DQM_CAPTURE=OFF -DQM_TOOLS=OFF -DQM_TESTS=OFF -DQM_BENCH=OFF \
  -DQM_EXAMPLES=OFF -DQM_INSTALL=OFF -DQM_FRAME_CHECK=OFF >/dev/null
cmake --build "$dir" --target qm_fuzz_targets -j"$(nproc)"
(cd "$dir" && ctest --output-on-failure -j"$(nproc)" -R '^Fuzz\.')

[ "$seconds" -gt 0 ] || exit 0
targets="${QM_FUZZ_TARGETS:-$(cd tests/fuzz && ls fuzz_*.cpp | grep -v fuzz_driver | sed 's/\.cpp$//')}"
mkdir -p "$dir/fuzz-crashes" "$dir/fuzz-logs"

fuzz_one() {
  local t="$1" work="$dir/fuzz-work/$1"
  mkdir -p "$work"
  # The first folder takes what the fuzzer finds; the tree's corpus is only read. Standard
  # output and error of the code under test are closed (the command line prints its usage).
  "$dir/$t" "$work" "tests/fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$dir/fuzz-crashes/$t-" >"$dir/fuzz-logs/$t.log" 2>&1
}
export -f fuzz_one
export dir seconds

status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}' || status=$?

printf '%-22s %12s %8s %8s %s\n' target executions exec/s cov result
for t in $targets; do
  log="$dir/fuzz-logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  result=ok
  grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |check failed|deadly signal' "$log" && result="FAILED (see $log)"
  printf '%-22s %12s %8s %8s %s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "$result"
done
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: a target failed; its input is in $dir/fuzz-crashes/" >&2
  exit 1
fi
