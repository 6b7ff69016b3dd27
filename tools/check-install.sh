#!/usr/bin/env bash
# check-install.sh -- the renderer as its users get it: a renderer-only build installed into a
# clean prefix, static (the prefix given only at install time) and shared, then a small outside
# program built against it three ways (pkg-config, find_package, add_subdirectory), each run on
# a pseudo-terminal that it must give back as it found it; the C99 example (gcc -std=c99
# -Wall -Werror) through pkg-config and the CMake package, linking the static and the shared
# library; and the whole show installed and started from /tmp.
#   QM_CHECK_DIR=folder   work folder (default: a new temporary one, removed at the end)
#   QM_SHOW_BUILD=folder  a configured full build (with the show) to install as well
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work="${QM_CHECK_DIR:-$(mktemp -d)}"
[ -n "${QM_CHECK_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
jobs="$(nproc)"
fail() { echo "check-install: $*" >&2; exit 1; }

# Runs a program on a pty of 80 x 50 and checks that the terminal comes back exactly: the same
# stty settings, the alternate screen left, the cursor shown again.
run_on_pty() {
  local name=$1; shift
  local log="$work/$name.pty"
  script -qec "stty rows 50 cols 80; stty -g > '$work/$name.before'; $*; echo \"status \$?\" > '$work/$name.status'; stty -g > '$work/$name.after'" "$log" </dev/null >/dev/null
  grep -qx 'status 0' "$work/$name.status" || fail "$name: exit $(cat "$work/$name.status")"
  cmp -s "$work/$name.before" "$work/$name.after" || fail "$name: the terminal's settings changed"
  grep -qa $'\e\[?1049h' "$log" || fail "$name: never took over the terminal"
  grep -qa $'\e\[?1049l' "$log" || fail "$name: did not give the main screen back"
  grep -qa $'\e\[?25h' "$log" || fail "$name: did not show the cursor again"
  echo "check-install: $name ran on a terminal and gave it back" >&2
}

# Runs the canvas example without a terminal: a 70 x 21 canvas as 21 lines of ANSI text.
run_canvas() {
  local name=$1 exe=$2
  "$exe" 70x21 </dev/null >"$work/$name.out" 2>&1 || fail "$name: exit $?"
  [ "$(wc -l < "$work/$name.out")" -eq 21 ] || fail "$name: not 21 lines of cells"
  grep -qa $'\e\[' "$work/$name.out" || fail "$name: no colours"
  echo "check-install: $name converted a picture without a terminal" >&2
}

# Runs the C example: a 64 x 20 canvas written as ANSI text and as an HTML page, the same bytes
# from every build of it.
run_export() {
  local name=$1 exe=$2
  "$exe" 64x20 "$work/$name.ans" "$work/$name.html" </dev/null >"$work/$name.out" 2>&1 ||
    fail "$name: exit $?: $(cat "$work/$name.out")"
  [ "$(wc -l < "$work/$name.ans")" -eq 20 ] || fail "$name: not 20 lines of cells"
  grep -qa $'\e\[' "$work/$name.ans" || fail "$name: no colours"
  grep -q '<pre' "$work/$name.html" && grep -q '</html>' "$work/$name.html" || fail "$name: no HTML page"
  if [ -f "$work/export.ans" ]; then
    cmp -s "$work/export.ans" "$work/$name.ans" && cmp -s "$work/export.html" "$work/$name.html" ||
      fail "$name: not the cells the first build of the C example wrote"
  else
    cp "$work/$name.ans" "$work/export.ans"
    cp "$work/$name.html" "$work/export.html"
  fi
  echo "check-install: $name (C99) wrote the canvas as ANSI and HTML" >&2
}

# The C example, built by the C compiler alone, as strictly as a C99 program can be.
cc_c99=(gcc -std=c99 -pedantic -Wall -Wextra -Werror)

lib_options=(-DQM_SHOW=OFF -DQM_CAPTURE=OFF -DQM_TOOLS=OFF -DQM_TESTS=OFF -DQM_BENCH=OFF
             -DQM_EXAMPLES=OFF -DQM_VIEW=OFF -DCMAKE_BUILD_TYPE=Release)

version=$(sed -n 's/^project(quartz_mirage VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"

# ---- Static library into a clean prefix, given only at install time -----------------------
start=$(date +%s.%N)
cmake -S . -B "$work/lib" "${lib_options[@]}" >/dev/null
cmake --build "$work/lib" -j"$jobs" >/dev/null
end=$(date +%s.%N)
echo "check-install: renderer-only configure and build: $(awk "BEGIN { printf \"%.1f\", $end - $start }") s" >&2
cmake --install "$work/lib" --prefix "$work/prefix" >/dev/null
for f in include/textmode/textmode.h include/textmode/tm_term.h lib/libtextmode.a \
         lib/cmake/textmode/textmodeConfig.cmake lib/cmake/textmode/textmodeConfigVersion.cmake \
         lib/pkgconfig/textmode.pc; do
  [ -f "$work/prefix/$f" ] || fail "not installed: $f"
done
# Nothing but the renderer: no program, no data.
[ ! -e "$work/prefix/bin" ] || fail "a renderer-only install holds programs"

# pkg-config, by hand: the prefix comes from where textmode.pc lies, not from the configure.
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
[ "$(pkg-config --modversion textmode)" = "$version" ] || fail "textmode.pc has the wrong version"
[ "$(cd "$(pkg-config --variable=prefix textmode)" && pwd -P)" = "$(cd "$work/prefix" && pwd -P)" ] ||
  fail "textmode.pc does not find its prefix: $(pkg-config --variable=prefix textmode)"
# shellcheck disable=SC2046
c++ -std=c++17 -O2 examples/plasma.cpp -o "$work/plasma-pc" $(pkg-config --cflags --libs --static textmode)
run_on_pty plasma-pkg-config "'$work/plasma-pc' 0.5"
# shellcheck disable=SC2046
c++ -std=c++17 -O2 examples/canvas.cpp -o "$work/canvas-pc" $(pkg-config --cflags --libs --static textmode)
run_canvas canvas-pkg-config "$work/canvas-pc"
# shellcheck disable=SC2046
"${cc_c99[@]}" examples/export.c -o "$work/export-pc" $(pkg-config --cflags --libs --static textmode)
run_export export-pkg-config-static "$work/export-pc"

# find_package, from the examples folder built on its own.
cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/examples" -j"$jobs" >/dev/null
run_on_pty plasma-find-package "'$work/examples/plasma' 0.5"
run_canvas canvas-find-package "$work/examples/canvas"
run_export export-find-package-static "$work/examples/export"

# add_subdirectory of this tree, nothing installed.
mkdir -p "$work/outside"
cat > "$work/outside/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(outside LANGUAGES CXX)
add_subdirectory("$src" quartz-mirage)
add_executable(app "$src/examples/plasma.cpp")
target_link_libraries(app PRIVATE textmode::textmode)
add_executable(app_canvas "$src/examples/canvas.cpp")
target_link_libraries(app_canvas PRIVATE textmode::textmode m)
CMAKE
cmake -S "$work/outside" -B "$work/outside/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$work/outside/build" -j"$jobs" >/dev/null
run_on_pty plasma-add-subdirectory "'$work/outside/build/app' 0.5"
run_canvas canvas-add-subdirectory "$work/outside/build/app_canvas"
grep -q 'CMAKE_BUILD_TYPE:STRING=Debug' "$work/outside/build/CMakeCache.txt" ||
  fail "the sub-project changed its parent's build type"

# ---- Shared library -----------------------------------------------------------------------
cmake -S . -B "$work/shared" "${lib_options[@]}" -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX="$work/prefix-shared" >/dev/null
cmake --build "$work/shared" -j"$jobs" >/dev/null
cmake --install "$work/shared" >/dev/null
soversion=${version%%.*}
so="$work/prefix-shared/lib/libtextmode.so.$soversion"
[ -f "$so" ] || [ -L "$so" ] || fail "no libtextmode.so.$soversion"
readelf -d "$so" | grep -q "SONAME.*\[libtextmode.so.$soversion\]" ||
  fail "libtextmode.so has no SONAME libtextmode.so.$soversion"
# Exactly the public functions: the names declared TM_API in the installed headers are the
# symbols the library exports, all of them functions with C names, no data, nothing more.
declared=$(grep -h '^TM_API ' "$work/prefix-shared/include/textmode/"*.h | sed 's/(.*//; s/.*[ *]//' | sort)
exported=$(nm -D --defined-only "$so" | awk '{ print $2, $3 }' | sort -k2)
bad=$(echo "$exported" | grep -v '^T ' || true)
[ -z "$bad" ] || fail "libtextmode.so exports what is not a function:
$bad"
diff <(echo "$declared") <(echo "$exported" | awk '{ print $2 }') >"$work/exports.diff" ||
  fail "libtextmode.so's exports are not its public functions (< declared only, > exported only):
$(cat "$work/exports.diff")"
echo "check-install: libtextmode.so.$soversion exports its $(echo "$declared" | wc -l) public functions and nothing else" >&2
# A C program on the library loads nothing of C++'s: no libstdc++ (its thousand-odd relocations
# at every start), whatever the library's C++ sources use.
if readelf -d "$so" | grep -q "NEEDED.*libstdc++"; then
  fail "libtextmode.so needs libstdc++: $(nm -D --undefined-only "$so" | grep -E 'GLIBCXX|CXXABI' | tr '\n' ' ')"
fi
export PKG_CONFIG_PATH="$work/prefix-shared/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 -O2 examples/plasma.cpp -o "$work/plasma-so" $(pkg-config --cflags --libs textmode) \
  -Wl,-rpath,"$work/prefix-shared/lib"
readelf -d "$work/plasma-so" | grep -q "NEEDED.*libtextmode.so.$soversion" || fail "plasma-so does not use the shared library"
run_on_pty plasma-shared "'$work/plasma-so' 0.5"
# shellcheck disable=SC2046
"${cc_c99[@]}" examples/export.c -o "$work/export-so" $(pkg-config --cflags --libs textmode) \
  -Wl,-rpath,"$work/prefix-shared/lib"
readelf -d "$work/export-so" | grep -q "NEEDED.*libtextmode.so.$soversion" || fail "export-so does not use the shared library"
run_export export-pkg-config-shared "$work/export-so"
cmake -S examples -B "$work/examples-shared" -DCMAKE_PREFIX_PATH="$work/prefix-shared" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/examples-shared" -j"$jobs" --target export >/dev/null
readelf -d "$work/examples-shared/export" | grep -q "NEEDED.*libtextmode.so.$soversion" ||
  fail "the CMake package's shared export does not use the shared library"
run_export export-find-package-shared "$work/examples-shared/export"

# ---- The whole show, installed ------------------------------------------------------------
if [ -n "${QM_SHOW_BUILD:-}" ]; then
  cmake --install "$QM_SHOW_BUILD" --prefix "$work/show" >/dev/null 2>&1 ||
    fail "the show does not install"
  for f in bin/quartz-mirage bin/quartz-capture share/man/man6/quartz-mirage.6 \
           share/man/man1/quartz-capture.1 share/quartz-mirage/data/hed_A.r3d \
           share/quartz-mirage/data/quillfen_-_tundrafolk_v1.3k9d.xm; do
    [ -f "$work/show/$f" ] || fail "not installed with the show: $f"
  done
  [ "$("$work/show/bin/quartz-mirage" --version)" = "quartz-mirage $version" ] || fail "quartz-mirage --version"
  # Installed with a prefix of its own at install time: --help names the data where it lies.
  "$work/show/bin/quartz-mirage" --help | grep -qF "$work/show/share/quartz-mirage/data" ||
    fail "quartz-mirage --help does not name $work/show/share/quartz-mirage/data"
  # From /tmp, where there is no data/: the installed data is found and the title drawn.
  (cd /tmp && QM_SOUND=silent script -qec "stty rows 50 cols 80; '$work/show/bin/quartz-mirage' & sleep 3; kill -TERM \$!; wait \$!; echo \"status \$?\" > '$work/show.status'" \
     "$work/show.pty" </dev/null >/dev/null)
  # Ended by SIGTERM, the show gives the terminal back and then ends by that signal (143).
  grep -qx 'status 143' "$work/show.status" || fail "the installed show: exit $(cat "$work/show.status")"
  grep -qa $'\e\[?1049l' "$work/show.pty" || fail "the installed show did not play and end from /tmp"
  [ "$(wc -c < "$work/show.pty")" -gt 100000 ] || fail "the installed show drew almost nothing from /tmp"
  grep -qa 'data is missing' "$work/show.pty" && fail "the installed show did not find its data"
  echo "check-install: the installed show played from /tmp" >&2
  # The installed recorder too, from a folder without data/: the cast lands in that folder.
  mkdir -p "$work/rec"
  (cd "$work/rec" && "$work/show/bin/quartz-capture" --frames 5 --cast rec.cast --quiet) 2>"$work/rec.err" ||
    fail "the installed recorder did not record from $work/rec: $(cat "$work/rec.err")"
  head -c 20 "$work/rec/rec.cast" | grep -q '"version": 2' || fail "the installed recorder wrote no cast"
  echo "check-install: the installed recorder recorded from $work/rec" >&2
fi
echo "check-install: passed" >&2
