#!/usr/bin/env bash
# build-windows.sh -- builds the show as a Windows console program on a Debian machine:
#   1. installs what is missing: mingw-w64 (posix threads), wine, zip and unzip, the native
#      build's needs;
#   2. builds libopenmpt for mingw from Debian's own source package, static and without codec
#      libraries, once per source version, into a cache outside the clone;
#   3. builds the data natively (the generators run here, not under wine);
#   4. cross-builds quartz-mirage.exe (and the frame check win_frames.exe);
#   5. makes dist/quartz-mirage-win64/ (quartz-mirage.exe, data/, README.txt and LICENSE.txt,
#      both with CR LF line ends) and dist/quartz-mirage-win64.zip of that folder.
#
#   QM_WIN_BUILD_DIR   cross build folder (default build-win64)
#   QM_NATIVE_BUILD_DIR native build folder for the data and the frame hashes
#                      (default build-win64-native)
#   QM_CACHE_DIR       where the caches live: the libopenmpt builds (default
#                      /var/cache/quartz-mirage)
#   QM_JOBS            parallel jobs (default: processors, at most 8)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

win_dir="${QM_WIN_BUILD_DIR:-build-win64}"
native_dir="${QM_NATIVE_BUILD_DIR:-build-win64-native}"
cache="${QM_CACHE_DIR:-/var/cache/quartz-mirage}"
jobs="${QM_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
host=x86_64-w64-mingw32

say() { echo "build-windows: $*" >&2; }
die() { echo "build-windows: $*" >&2; exit 1; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Two runs on one machine may install at once: apt waits for dpkg's lock (DPkg::Lock::Timeout)
# but not for that of its package lists, so every apt-get of this project's scripts takes this
# lock first.
apt_get() {
  $sudo flock -w 900 /var/lock/quartz-mirage-apt.lock \
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q "$@"
}

# ---- 1. Packages -----------------------------------------------------------------------------
bash tools/install-deps.sh
packages=(g++-mingw-w64-x86-64-posix wine wine64 zip unzip dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  apt_get update >/dev/null
  apt_get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
for tool in $host-gcc-posix $host-g++-posix $host-objdump wine; do
  command -v "$tool" >/dev/null || die "$tool is missing after the installation"
done

# ---- 2. libopenmpt for mingw -----------------------------------------------------------------
# The version is Debian's source version of the native libopenmpt, so both builds play the same
# module with the same code.
source_version() { { apt-cache showsrc libopenmpt 2>/dev/null || true; } | sed -n 's/^Version: //p' | head -n1; }
ompt_version=$(source_version)
if [ -z "$ompt_version" ]; then
  # No source lines for this suite yet: add them (the same file and content on every run).
  . /etc/os-release
  suite="${VERSION_CODENAME:?cannot tell the Debian suite}"
  list=/etc/apt/sources.list.d/quartz-mirage-src.list
  line="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main"
  say "adding the source lines of $suite ($list)"
  echo "$line" | $sudo tee "$list" >/dev/null
  apt_get update >/dev/null
  ompt_version=$(source_version)
  [ -n "$ompt_version" ] || die "no source package libopenmpt in $suite"
fi
ompt="$cache/libopenmpt-$ompt_version-mingw64"

if [ ! -f "$ompt/lib/libopenmpt.a" ]; then
  say "building libopenmpt $ompt_version for $host (once; cached in $ompt)"
  $sudo mkdir -p "$cache"
  [ -w "$cache" ] || $sudo chown "$(id -u):$(id -g)" "$cache"
  work=$(mktemp -d)
  stage="$cache/.stage-$$"
  trap 'rm -rf "$work" "$stage"' EXIT
  (
    cd "$work"
    apt-get source -q --download-only "libopenmpt=$ompt_version" >/dev/null 2>&1 ||
      apt-get source -q --download-only libopenmpt >/dev/null
    dpkg-source -x --no-check ./*.dsc src >/dev/null
    cd src
    # Installed into a staging root with the final prefix, so the pkg-config file names the
    # cache; the rename below makes the cache appear whole or not at all.
    ./configure -q --host=$host --prefix="$ompt" \
      CC=$host-gcc-posix CXX=$host-g++-posix CFLAGS=-O2 CXXFLAGS=-O2 \
      --enable-static --disable-shared \
      --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
      --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile \
      --without-flac --without-sdl2 \
      --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc >/dev/null
    make -s -j"$jobs" >/dev/null
    # libtool's reminder about installed libraries means nothing for a cross build.
    make -s install DESTDIR="$stage" 2>&1 >/dev/null | { grep -v "libtool: warning: remember to run\|libtool --finish" || true; } >&2
  )
  rm -f "$stage$ompt"/lib/*.la
  [ -f "$stage$ompt/lib/libopenmpt.a" ] || die "the libopenmpt build made no libopenmpt.a"
  # Into place in one rename. A folder there without the library is what a build stopped
  # half-way left behind (before builds were renamed into place) and goes; when another run
  # got there first, its copy is as good as ours and stays, for that run may be reading it.
  [ -f "$ompt/lib/libopenmpt.a" ] || rm -rf "$ompt"
  mv -T "$stage$ompt" "$ompt" 2>/dev/null || [ -f "$ompt/lib/libopenmpt.a" ] ||
    die "cannot move the libopenmpt build into $ompt"
  rm -rf "$work" "$stage"
  trap - EXIT
else
  say "libopenmpt $ompt_version for $host from the cache ($ompt)"
fi

# ---- 3. The data, built natively -------------------------------------------------------------
say "building the data and the frame hashes natively ($native_dir)"
# A native build folder that exists already (CI's release build) is used as it is configured.
if [ ! -f "$native_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=Release \
    -DQM_CAPTURE=OFF -DQM_TESTS=OFF -DQM_BENCH=OFF -DQM_EXAMPLES=OFF -DQM_INSTALL=OFF \
    -DQM_FRAME_CHECK=ON >/dev/null
fi
cmake --build "$native_dir" -j"$jobs" --target qm_data frame_hashes >/dev/null

# ---- 4. The cross build ----------------------------------------------------------------------
say "cross-building for $host ($win_dir)"
cmake -S . -B "$win_dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQM_MINGW_PREFIX="$ompt" \
  -DQM_DATA_DIR="$root/$native_dir/data" >/dev/null
cmake --build "$win_dir" -j"$jobs" >/dev/null

exe="$win_dir/quartz-mirage.exe"
[ -f "$exe" ] || die "$exe was not made"
# Only Windows' own libraries may be imported: everything else is linked in.
imports=$($host-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case "$dll" in
    kernel32.dll|user32.dll|winmm.dll|msvcrt.dll|ole32.dll|rpcrt4.dll|advapi32.dll|api-ms-win-*) ;;
    *) die "quartz-mirage.exe imports $dll, which Windows does not have" ;;
  esac
done
say "imports: $(echo $imports)"

# ---- 5. The folder and the zip ---------------------------------------------------------------
dist=dist/quartz-mirage-win64
rm -rf "$dist" "$dist.zip"
mkdir -p "$dist"
# The folder's copy without its symbols: about half the size.
$host-strip -o "$dist/quartz-mirage.exe" "$exe"
cp -r "$native_dir/data" "$dist/data"
# The readme and the licences in Windows' line ends (CR LF), for Notepad and the like. The
# program carries libopenmpt and winpthreads inside it, so their notices travel with it.
crlf() { sed 's/\r$//; s/$/\r/'; }
crlf <docs/windows/README.txt >"$dist/README.txt"
ompt_licence="$ompt/share/doc/libopenmpt/LICENSE"
mingw_copyright=/usr/share/doc/mingw-w64-x86-64-dev/copyright
for f in "$ompt_licence" "$mingw_copyright"; do [ -f "$f" ] || die "$f is missing"; done
{
  cat LICENSE
  printf '\n\nquartz-mirage.exe contains libopenmpt %s, under this licence:\n\n' "${ompt_version%-*}"
  cat "$ompt_licence"
  printf '\n\nand the POSIX threads library of mingw-w64 (winpthreads), under these terms:\n\n'
  # Its paragraphs of Debian's copyright file, without the tests (not part of the program), and
  # the licence texts they name.
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /^Files: mingw-w64-libraries\/winpthreads/ && !/tests_pthread/ { print }
       /^License: (expat|BSD-3-clause)\n/ { print }' "$mingw_copyright"
} | crlf >"$dist/LICENSE.txt"
(cd dist && zip -qr -X quartz-mirage-win64.zip quartz-mirage-win64)
say "made $dist/ and $dist.zip ($(du -k "$dist.zip" | cut -f1) KB; quartz-mirage.exe $(du -k "$dist/quartz-mirage.exe" | cut -f1) KB)"
