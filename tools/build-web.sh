#!/usr/bin/env bash
# build-web.sh -- builds the show for a web browser into dist/web/ (index.html and its files).
#
#   bash tools/build-web.sh            then: python3 -m http.server -d dist/web
#
#   QM_NATIVE_BUILD_DIR=dir a native build folder whose data/ to use (made when missing)
#   QM_CACHE_DIR=dir        where the caches live (default /var/cache/quartz-mirage)
#   QM_WEB_TESTS=1          also the tests for node below (tools/test-web.sh sets it); once
#                           asked for, build-web/wasm keeps building them
#
# What it does, installing what is missing on Debian (apt-get; sudo when not root):
#   1. the generated data (data/) from a native build: QM_NATIVE_BUILD_DIR names a native build
#      folder that has made it (CI passes its release build), else build-web/native is made;
#   2. libopenmpt for WebAssembly, from Debian's source package of the libopenmpt we build
#      against natively, cached by its version outside the clone;
#   3. the show with emscripten (emcmake), into build-web/wasm, and the page into dist/web/;
#      with QM_WEB_TESTS=1, beside it build-web/wasm/web_node_tests.js: the conversion's and the
#      effects' tests for node, built from GoogleTest's sources (libgtest-dev), which
#      tools/test-web.sh runs.
#
# Toolchain quirks of Debian's emscripten (emcc 3.1.6), handled here:
#   - Its own cache (/usr/share/emscripten/cache) is read-only and frozen, so EM_CACHE points at
#     a writable folder, one per emscripten version, and EM_FROZEN_CACHE is set empty so that
#     emcc may build its system libraries there (about a minute, once).
#   - emcc runs helper scripts under node that require modules from Debian's node folder:
#     NODE_PATH=/usr/share/nodejs.
#   - EMCC_CORES bounds emcc's own parallel builds of the system libraries.
#   - A fresh cache must not be filled first from inside a configure script: emcc then fails to
#     generate its struct_info.json ("symbol exported via --export not found: __funcs_on_exit")
#     and configure reports that the compiler cannot create executables. A small C++ program is
#     built first, outside, to fill it.
#   - Its output, run under node 20 (as its configure checks do), needs --no-experimental-fetch,
#     or node's fetch shadows the loader's file reading; not needed by the page.
#   - libopenmpt's config.sub predates emscripten, so its configure is given an ordinary 32-bit
#     triplet (--host=i686-pc-linux-gnu: also makes configure cross-compile and not run what it
#     builds); emcc decides the real target. Everything optional is off: no zlib, mpg123, ogg,
#     vorbis, FLAC, sndfile or audio output libraries, no player, examples, tests or docs.
#   - The show is built without threads: pages served without cross-origin isolation (as by
#     python's http.server) have no shared memory. Its sound is pulled on the page's thread.
#   - apt may be busy with another install: every apt-get waits up to ten minutes for its lock
#     (and for the project's own, which two runs at once need for the package lists).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start_s=$SECONDS

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Two runs on one machine may install at once: apt waits for dpkg's lock (DPkg::Lock::Timeout)
# but not for that of its package lists, so every apt-get of this project's scripts takes this
# lock first.
apt_get() {
  $sudo flock -w 900 /var/lock/quartz-mirage-apt.lock \
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The caches outlive the clone: emscripten's system libraries and libopenmpt, by version.
cache="${QM_CACHE_DIR:-/var/cache/quartz-mirage}"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# ---- Tools ----------------------------------------------------------------------------------
web_tests=()
[ "${QM_WEB_TESTS:-}" = 1 ] && web_tests=(-DQM_WEB_TESTS=ON)
need=()
for p in emscripten dpkg-dev; do installed "$p" || need+=("$p"); done
[ ${#web_tests[@]} -eq 0 ] || installed libgtest-dev || need+=(libgtest-dev)
command -v node >/dev/null || need+=(nodejs)
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]} (apt-get: reading the package lists, then a line per package)" >&2
  apt_get update -q >/dev/null
  apt_get install -y -q --no-install-recommends "${need[@]}" >&2
fi
$sudo mkdir -p "$cache"

em_version=$(tr -d '"\n' </usr/share/emscripten/emscripten-version.txt)
export EM_CACHE="$cache/emscripten-$em_version"
export EM_FROZEN_CACHE=
export EMCC_CORES=$jobs
export NODE_PATH=/usr/share/nodejs
$sudo mkdir -p "$EM_CACHE"
if [ ! -f "$EM_CACHE/sysroot/lib/wasm32-emscripten/struct_info.json" ]; then
  echo "== emscripten's system libraries, into $EM_CACHE (once per emscripten version: a minute" \
    "or two of compiling, with no output until it is done)" >&2
  warm=$(mktemp -d)
  printf '#include <stdio.h>\n#include <string>\nint main() { std::string s("ok"); puts(s.c_str()); }\n' >"$warm/warm.cpp"
  em++ -O2 "$warm/warm.cpp" -o "$warm/warm.js" 2>"$warm/log" || { tail -20 "$warm/log" >&2; exit 1; }
  rm -rf "$warm"
fi

# ---- 1. The data, from a native build -------------------------------------------------------
native="${QM_NATIVE_BUILD_DIR:-build-web/native}"
if [ ! -f "$native/data/cellfont8x8.bin" ] || [ ! -f "$native/data/quillfen_-_tundrafolk_v1.3k9d.xm" ]; then
  bash tools/install-deps.sh
  echo "== the show's data (native generators) in $native: the generators compiled and run," \
    "cmake's percentage as it goes" >&2
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DQM_SHOW=OFF -DQM_CAPTURE=OFF \
    -DQM_TOOLS=ON -DQM_TESTS=OFF -DQM_BENCH=OFF -DQM_EXAMPLES=OFF -DQM_INSTALL=OFF >/dev/null
  cmake --build "$native" --target qm_data -j"$jobs" >&2
fi
data_dir=$(cd "$native/data" && pwd)

# ---- 2. libopenmpt for WebAssembly ----------------------------------------------------------
src_line="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"
src_list=/etc/apt/sources.list.d/quartz-mirage-src.list
openmpt_version() { apt-cache showsrc libopenmpt 2>/dev/null | awk '/^Version:/ { print $2; exit }'; }
version=$(openmpt_version)
if [ -z "$version" ]; then
  # Source packages need a deb-src line of the same suite; this exact line is also written by
  # other build scripts of this project, so writing it again changes nothing.
  if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$src_line" ]; then
    echo "$src_line" | $sudo tee "$src_list" >/dev/null
  fi
  apt_get update -q >/dev/null
  version=$(openmpt_version)
fi
[ -n "$version" ] || { echo "build-web: no source package of libopenmpt is known to apt" >&2; exit 1; }
openmpt="$cache/libopenmpt-$version-wasm"
if [ ! -f "$openmpt/lib/pkgconfig/libopenmpt.pc" ]; then
  echo "== libopenmpt $version for WebAssembly, into $openmpt (once per version: its source" \
    "package fetched, configured and compiled, a few minutes with no output until it is done)" >&2
  work=$($sudo mktemp -d "$cache/.libopenmpt-build.XXXXXX")
  [ -z "$sudo" ] || $sudo chown "$(id -u):$(id -g)" "$work"
  trap 'rm -rf "$work"' EXIT
  (
    cd "$work"
    apt-get source --download-only "libopenmpt=$version" >/dev/null 2>&1
    # apt checked the files against the signed archive index; dpkg-source has no keyring.
    dpkg-source -x ./*.dsc src >/dev/null 2>&1
    cd src
    emconfigure ./configure --host=i686-pc-linux-gnu --prefix="$openmpt" \
      --enable-static --disable-shared \
      --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
      --without-portaudio --without-portaudiocpp --without-sndfile --without-flac \
      --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
      CFLAGS=-O2 CXXFLAGS=-O2 >"$work/configure.log" 2>&1 ||
      { tail -30 "$work/configure.log" >&2; exit 1; }
    emmake make -j"$jobs" >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }
    emmake make install DESTDIR="$work/stage" >"$work/install.log" 2>&1 ||
      { tail -30 "$work/install.log" >&2; exit 1; }
  )
  # Into place in one rename, so a build that stops half-way leaves no half cache behind. When
  # another build got there first, its copy is as good as ours.
  $sudo mv -T "$work/stage$openmpt" "$openmpt" 2>/dev/null || [ -f "$openmpt/lib/pkgconfig/libopenmpt.pc" ]
  rm -rf "$work"
  trap - EXIT
fi

# ---- 3. The show ----------------------------------------------------------------------------
echo "== the show for the browser in build-web/wasm" >&2
export PKG_CONFIG_PATH="$openmpt/lib/pkgconfig"
emcmake cmake -S . -B build-web/wasm -DCMAKE_BUILD_TYPE=Release -DQM_DATA_DIR="$data_dir" \
  -DCMAKE_FIND_ROOT_PATH="$openmpt" "${web_tests[@]}" >/dev/null
cmake --build build-web/wasm -j"$jobs" >/dev/null

rm -rf dist/web
mkdir -p dist
cp -r build-web/wasm/site dist/web

size() { stat -c %s "$1"; }
gz() { gzip -9c "$1" | wc -c; }
echo "built dist/web in $((SECONDS - start_s)) s:" >&2
for f in quartz-mirage.wasm quartz-mirage.data quartz-mirage.js; do
  printf '  %-20s %9d bytes, %9d gzipped\n' "$f" "$(size "dist/web/$f")" "$(gz "dist/web/$f")" >&2
done
echo "serve it with:  python3 -m http.server -d $root/dist/web   (then open http://localhost:8000/)" >&2
