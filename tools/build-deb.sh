#!/usr/bin/env bash
# build-deb.sh -- makes the Debian packages (quartz-mirage, libtextmode2, libtextmode-dev,
# python3-textmode) with debhelper from a copy of this tree, leaves them in dist/, checks them
# with lintian (no error allowed) and looks inside them: the show with its manual page and data, answering --version,
# naming its data folder in --help and playing from its unpacked folder; the shared library with its header, textmode.pc and the
# CMake package, with which the example builds; the Python module, which converts a picture from
# the unpacked packages; the copyright files.
#   QM_DEB_WORK=folder   work folder (default: a new temporary one, removed at the end)
#   QM_JOBS=N            parallel jobs (default: processors, at most 8)
#   DEB_BUILD_OPTIONS    as for dpkg-buildpackage (default: noautodbgsym)
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "build-deb: $*" >&2; }
die() { echo "build-deb: $*" >&2; exit 1; }

jobs="${QM_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
work="${QM_DEB_WORK:-$(mktemp -d)}"
[ -n "${QM_DEB_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

bash tools/install-deps.sh deb

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
cmake_version=$(sed -n 's/^project(quartz_mirage VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ "$upstream" = "$cmake_version" ] ||
  die "debian/changelog names $upstream, CMakeLists.txt $cmake_version: add a changelog entry"

# ---- 1. A clean copy of the tree: what git tracks, and new files not ignored ----------------
src="$work/quartz-mirage-$upstream"
rm -rf "$src"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -cf - --null -T - | tar -xf - -C "$src"
else
  tar -cf - --exclude='./build*' --exclude=./dist --exclude=node_modules . | tar -xf - -C "$src"
fi

# ---- 2. The packages ---------------------------------------------------------------------------
say "building the packages of $version in $work"
# No debug-symbol packages: dist/ holds what users install.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-noautodbgsym} parallel=$jobs"
(cd "$src" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; die "dpkg-buildpackage failed (the whole log: $work/build.log)"; }
mkdir -p dist
rm -f dist/*.deb
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=()
for pkg in quartz-mirage libtextmode2 libtextmode-dev python3-textmode; do
  deb="${pkg}_${version}_${arch}.deb"
  [ -f "$work/$deb" ] || die "dpkg-buildpackage made no $deb"
  cp "$work/$deb" dist/
  debs+=("dist/$deb")
done

# ---- 3. lintian ----------------------------------------------------------------------------------
say "lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" || die "lintian reports errors"

# ---- 4. What is inside -------------------------------------------------------------------------
look="$work/unpacked"
rm -rf "$look"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$look"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/games/quartz-mirage usr/games/quartz-capture \
         usr/share/man/man6/quartz-mirage.6.gz usr/share/man/man1/quartz-capture.1.gz \
         usr/share/games/quartz-mirage/data/quillfen_-_tundrafolk_v1.3k9d.xm \
         usr/share/games/quartz-mirage/data/hed_A.r3d \
         usr/share/games/quartz-mirage/data/cellfont8x8.bin \
         "usr/lib/$multiarch/libtextmode.so.2" "usr/lib/$multiarch/libtextmode.so" \
         usr/include/textmode/textmode.h "usr/lib/$multiarch/pkgconfig/textmode.pc" \
         "usr/lib/$multiarch/cmake/textmode/textmodeConfig.cmake" \
         usr/share/doc/quartz-mirage/copyright usr/share/doc/libtextmode2/copyright \
         usr/share/doc/libtextmode-dev/copyright usr/share/doc/quartz-mirage/changelog.Debian.gz; do
  [ -e "$look/$f" ] || die "not in the packages: /$f"
done
dpkg-deb -f "dist/quartz-mirage_${version}_${arch}.deb" Depends | grep -q libopenmpt ||
  die "quartz-mirage does not depend on libopenmpt (shlibdeps)"
out=$("$look/usr/games/quartz-mirage" --version)
[ "$out" = "quartz-mirage $upstream" ] || die "the packaged show answers --version with '$out'"
"$look/usr/games/quartz-mirage" --help | grep -q /usr/share/games/quartz-mirage ||
  die "the packaged show's --help does not name /usr/share/games/quartz-mirage"

# Unpacked anywhere, the show finds the packages' data from its own folder and plays (on a
# pseudo-terminal, silent, from /tmp where there is no data/).
(cd /tmp && QM_SOUND=silent script -qec "stty rows 50 cols 80; '$look/usr/games/quartz-mirage' & sleep 2; kill -TERM \$!; wait \$!; echo \"status \$?\" > '$work/show.status'" \
   "$work/show.pty" </dev/null >/dev/null)
# Ended by SIGTERM, the show gives the terminal back and then ends by that signal (143).
grep -qx 'status 143' "$work/show.status" || die "the packaged show: exit $(cat "$work/show.status")"
[ "$(wc -c < "$work/show.pty")" -gt 100000 ] || die "the packaged show drew almost nothing: $(head -c 400 "$work/show.pty")"
# The packaged recorder as well, from a folder without data/, writing its cast there.
mkdir -p "$work/rec"
(cd "$work/rec" && "$look/usr/games/quartz-capture" --frames 5 --cast rec.cast --quiet) 2>"$work/rec.err" ||
  die "the packaged recorder did not record from $work/rec: $(cat "$work/rec.err")"
head -c 20 "$work/rec/rec.cast" | grep -q '"version": 2' || die "the packaged recorder wrote no cast"

# The unpacked development files build the example: textmode.pc finds its prefix from where
# it lies, here three folders above it.
pc_dir="$look/usr/lib/$multiarch/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 -O2 examples/plasma.cpp -o "$work/plasma" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs textmode) || die "the example does not build against the packages"
readelf -d "$work/plasma" | grep -q 'NEEDED.*libtextmode.so.2' || die "the example does not use libtextmode.so.2"

# The Python module: built for Debian's python3, depending on it and on the shared library, and
# importable from the unpacked packages, where it converts a picture through the shared library.
pydeb="dist/python3-textmode_${version}_${arch}.deb"
module=$(cd "$look" && ls usr/lib/python3/dist-packages/textmode.cpython-*.so 2>/dev/null) ||
  die "not in the packages: /usr/lib/python3/dist-packages/textmode.cpython-*.so"
for dep in 'libtextmode[0-9]' python3; do
  dpkg-deb -f "$pydeb" Depends | grep -q "$dep" || die "python3-textmode does not depend on $dep"
done
readelf -d "$look/$module" | grep -q 'NEEDED.*libtextmode\.so\.[0-9]' ||
  die "the Python module does not use the shared libtextmode"
out=$(PYTHONPATH="$look/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$look/usr/lib/$multiarch" \
  /usr/bin/python3 -c 'import textmode; print(textmode.render(bytes([255, 0, 0] * 16), 4, 4, columns=2, rows=2, format="text"), end="")') ||
  die "the packaged Python module does not import or convert"
[ "$(printf '%s\n' "$out" | wc -l)" = 2 ] || die "the packaged Python module converted '$out'"

for deb in "${debs[@]}"; do say "made $deb ($(du -k "$deb" | cut -f1) KB)"; done
