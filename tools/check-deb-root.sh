#!/usr/bin/env bash
# check-deb-root.sh -- the Debian packages as a user gets them: installed with apt into a fresh
# minimal Debian (debootstrap --variant=minbase), so that what they declare they depend on is
# all there is beside them, and every packaged program run there, as root and as an ordinary
# user, from a folder without data/: the show for a few frames on a pseudo-terminal, the
# recorder writing PNG frames, a contact sheet, an asciicast and WAV (and saying what a video
# needs), the viewer writing PNG and ANSI, a packaged Python module imported. Then, with
# build-essential and pkg-config added to the root for that step only, the examples the
# development package ships are built through textmode.pc and run.
#   check-deb-root.sh [DEB...]   the packages (default: every .deb in dist/, as build-deb.sh
#                                leaves them)
#   QM_ROOT_SUITE=suite    the Debian release (default: this machine's, from /etc/os-release)
#   QM_ROOT_MIRROR=url     its mirror (default: the one this machine's apt sources name)
#   QM_CACHE_DIR=dir       where the fresh root is kept, a tarball by suite and day, with the
#                          packages apt fetched into it (default /var/cache/quartz-mirage)
#   QM_KEEP_ROOT=1         keep the run's root and logs (their folder is named at the end)
# Needs root (debootstrap, chroot, mounts) and debootstrap (bash tools/install-deps.sh deb).
# Two runs at once are safe: each works in a folder of its own, and the cached root is built
# by one of them under a lock and renamed into place whole.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "check-deb-root: $*" >&2; }
die() { echo "check-deb-root: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and bind mounts): run it as root"
command -v debootstrap >/dev/null ||
  die "debootstrap is missing: run bash tools/install-deps.sh deb (as root)"

debs=("$@")
if [ ${#debs[@]} -eq 0 ]; then
  shopt -s nullglob
  debs=(dist/*.deb)
  shopt -u nullglob
fi
[ ${#debs[@]} -gt 0 ] || die "no packages in dist/: run tools/build-deb.sh first, or name the .deb files"
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || die "$deb: no such file"
  dpkg-deb -f "$deb" Package >/dev/null 2>&1 || die "$deb: not a Debian package"
done

suite=${QM_ROOT_SUITE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
[ -n "$suite" ] || die "cannot tell this machine's Debian release: set QM_ROOT_SUITE"
arch=$(dpkg --print-architecture)
cache=${QM_CACHE_DIR:-/var/cache/quartz-mirage}
day=$(date -u +%Y%m%d)
key="debian-root-$suite-$arch"
tarball="$cache/$key-$day.tar"
debcache="$cache/$key-$day.debs"

# The mirror that this machine's apt sources give for a suite (deb822 .sources files and
# one-line .list files), empty when none does.
apt_mirror() {
  local want=$1 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v want="$want" '
      function entry() { if (deb && hit && uri != "") print uri; deb = hit = 0; uri = "" }
      /^[ \t]*$/ { entry(); next }
      /^[ \t]*#/ { next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == want) hit = 1 }
      tolower($1) == "enabled:" && tolower($2) == "no" { deb = 0 }
      END { entry() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v want="$want" '$1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == want) print $i
      }' "$f"
  done
}
mirror=${QM_ROOT_MIRROR:-$(apt_mirror "$suite" | head -n 1)}
[ -n "$mirror" ] || die "this machine's apt sources name no mirror of $suite: set QM_ROOT_MIRROR"

# ---- Mounts: /proc, /dev and /dev/pts bound into a root, always taken away again -------------
mounts=()
bind_into() {  # ROOT: binds the three and records them, innermost last
  local root=$1 d
  for d in /proc /dev /dev/pts; do
    mkdir -p "$root$d"
    mount --bind "$d" "$root$d"
    mounts+=("$root$d")
  done
}
unbind_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null ||
      say "could not unmount ${mounts[i]}"
  done
  mounts=()
}
# A folder is removed only when nothing is mounted below it, and never across file systems,
# so that a bound /dev can never be emptied.
remove_tree() {
  local dir=$1
  [ -e "$dir" ] || return 0
  if awk -v d="$dir/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    say "left $dir in place: something is still mounted below it"
    return 0
  fi
  rm -rf --one-file-system "$dir"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-deb-root.XXXXXX")
building=""
cleanup() {
  unbind_all
  [ -z "$building" ] || remove_tree "$building"
  if [ -n "${QM_KEEP_ROOT:-}" ]; then say "kept $work"; else remove_tree "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

in_root() {  # ROOT COMMAND...: as root inside ROOT, apt quiet and asking nothing
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# ---- 1. The fresh root, cached -----------------------------------------------------------------
# Made once a day per suite: debootstrap's minimal system, apt's sources as this machine has
# them for that suite (with its updates and security suites where this machine has them) and
# their lists read. Nothing else is installed in it.
make_root() {
  building=$(mktemp -d "$cache/.$key.XXXXXX")
  local root="$building/root" start=$SECONDS s m
  say "making a fresh $suite root with debootstrap from $mirror (once a day; about half a minute)"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$building/debootstrap.log" 2>&1 ||
    { tail -20 "$building/debootstrap.log" >&2; die "debootstrap failed"; }
  : >"$root/etc/apt/sources.list"
  for s in "$suite" "$suite-updates" "$suite-security"; do
    m=$(apt_mirror "$s" | head -n 1)
    [ "$s" != "$suite" ] || m=$mirror
    [ -z "$m" ] || echo "deb $m $s main" >>"$root/etc/apt/sources.list"
  done
  # Packages installed here start no services.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  bind_into "$root"
  in_root "$root" apt-get -q update >"$building/update.log" 2>&1 ||
    { unbind_all; tail -20 "$building/update.log" >&2; die "apt-get update failed in the new root"; }
  unbind_all
  in_root "$root" apt-get clean
  tar -C "$root" --numeric-owner -cf "$building/root.tar" .
  mv "$building/root.tar" "$tarball"
  mkdir -p "$debcache"
  remove_tree "$building"
  building=""
  # Roots of earlier days are stale now.
  local old
  for old in "$cache/$key-"*; do
    case "$old" in "$tarball" | "$debcache") ;; *) remove_tree "$old" ;; esac
  done
  say "the fresh root is $tarball ($(du -m "$tarball" | cut -f1) MB, $((SECONDS - start)) s)"
}
mkdir -p "$cache"
(
  # A subshell keeps no traps: its own undo what it mounted and made.
  trap 'unbind_all; [ -z "$building" ] || remove_tree "$building"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  flock 9
  [ -f "$tarball" ] || make_root
) 9>"$cache/$key.lock"
[ -f "$tarball" ] || die "no fresh root was made"

root="$work/root"
mkdir -p "$root"
tar -C "$root" --numeric-owner -xpf "$tarball"
# The root is thrown away after the run: dpkg need not sync every file it unpacks.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/qm-unsafe-io"
bind_into "$root"

# ---- 2. The packages, installed by apt with what they depend on --------------------------------
# Packages fetched by an earlier run of the day are handed to apt, which checks them against
# its lists; what it fetches now is kept for the next run (copied under a temporary name and
# renamed, so that two runs never see half a file).
archives="$root/var/cache/apt/archives"
find "$debcache" -maxdepth 1 -name '*.deb' -exec cp -t "$archives" {} + 2>/dev/null || true
mkdir -p "$root/tmp/debs"
names=()
for deb in "${debs[@]}"; do
  cp "$deb" "$root/tmp/debs/"
  names+=("/tmp/debs/$(basename "$deb")")
done
say "installing ${names[*]##*/} with apt in a fresh $suite root"
in_root "$root" apt-get install -y -q --no-install-recommends "${names[@]}" >"$work/install.log" 2>&1 ||
  { tail -30 "$work/install.log" >&2; die "apt could not install the packages"; }
keep_fetched() {
  local f
  for f in "$archives"/*.deb; do
    [ -f "$f" ] && [ ! -e "$debcache/${f##*/}" ] || continue
    cp "$f" "$debcache/.${f##*/}.$$" && mv "$debcache/.${f##*/}.$$" "$debcache/${f##*/}"
  done
}
keep_fetched
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
# shellcheck disable=SC2016
say "installed: $(in_root "$root" dpkg-query -W -f '${Package} ${Version}\n' "${packages[@]}" | paste -sd, | sed 's/,/, /g')"
# shellcheck disable=SC2016
say "the root holds $(in_root "$root" dpkg-query -W -f '${Package}\n' | wc -l) packages"

# What the packages put in the program folders, and the Python modules they ship.
programs=()
modules=()
for deb in "${debs[@]}"; do
  while read -r path; do
    case "$path" in
      ./usr/bin/?* | ./usr/games/?* | ./usr/sbin/?*) programs+=("${path#.}") ;;
      ./usr/lib/python3/dist-packages/?*)
        m=${path#./usr/lib/python3/dist-packages/}
        m=${m%%/*}
        case "$m" in *.dist-info | *.egg-info | __pycache__) continue ;; esac
        m=${m%%.*}
        [[ " ${modules[*]} " == *" $m "* ]] || modules+=("$m")
        ;;
    esac
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$')
done
say "programs: ${programs[*]}${modules[*]:+; Python modules: ${modules[*]}}"

# ---- 3. Each program, as root and as an ordinary user ------------------------------------------
in_root "$root" useradd -m -s /bin/bash player
home_of() { if [ "$1" = root ]; then echo /root; else echo "/home/$1"; fi; }
# USER SCRIPT: runs a shell script as a login of that user (root's PATH is root's own, without
# /usr/games), in a new folder of its home, without data/; its output goes to the run's log.
run_as() {
  local user=$1 script=$2
  printf 'set -eu\nmkdir -p check && cd check\nexport TERM=xterm-256color QM_SOUND=silent\n%s\n' \
    "$script" >"$root/tmp/check.sh"
  chmod 755 "$root/tmp/check.sh"
  chroot "$root" /usr/bin/env -i TERM=xterm-256color /usr/sbin/runuser -l "$user" -c /tmp/check.sh \
    >>"$work/run.log" 2>&1
}
# The show, ended by SIGTERM after 2 s on a pseudo-terminal of 80 x 50: it gives the terminal
# back and ends by that signal (143), having drawn frames.
check_show() {
  local user=$1 exe=$2
  run_as "$user" "script -qec \"stty rows 50 cols 80; $exe & sleep 2; kill -TERM \\\$!; wait \\\$!; echo status \\\$? > show.status\" show.pty </dev/null >/dev/null" ||
    die "$user: the show did not run (the log: $work/run.log)"
  local dir
  dir="$root$(home_of "$user")/check"
  grep -qx 'status 143' "$dir/show.status" || die "$user: $exe ended with $(cat "$dir/show.status")"
  [ "$(wc -c <"$dir/show.pty")" -gt 100000 ] ||
    die "$user: $exe drew almost nothing: $(head -c 400 "$dir/show.pty")"
  grep -qa 'data is missing' "$dir/show.pty" && die "$user: $exe did not find its data"
  grep -qa $'\e\[?1049l' "$dir/show.pty" || die "$user: $exe did not give the main screen back"
  say "$user: $exe played on a pseudo-terminal and gave it back"
}
is_png() {  # FILE WIDTH HEIGHT (0: any)
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
  [ "$2" = 0 ] && return 0
  [ "$(od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')" = "$2x$3" ]
}
check_capture() {
  local user=$1 exe=$2 dir
  dir="$root$(home_of "$user")/check"
  run_as "$user" "$exe --quiet --frames 60 --png-dir frames --png-frame 10,50 --sheet sheet.png --cast show.cast --wav show.wav 2> capture.err" ||
    die "$user: $exe failed: $(cat "$dir/capture.err" 2>/dev/null)"
  is_png "$dir/frames/frame_000050.png" 640 400 || die "$user: $exe wrote no 640 x 400 PNG frame"
  is_png "$dir/frames/frame_000010.png" 640 400 || die "$user: $exe wrote no 640 x 400 PNG frame"
  is_png "$dir/sheet.png" 0 || die "$user: $exe wrote no contact sheet"
  head -c 20 "$dir/show.cast" | grep -q '"version": 2' || die "$user: $exe wrote no asciicast"
  [ "$(head -c 4 "$dir/show.wav")" = RIFF ] && [ "$(dd if="$dir/show.wav" bs=1 skip=8 count=4 2>/dev/null)" = WAVE ] ||
    die "$user: $exe wrote no WAV"
  [ "$(wc -c <"$dir/show.wav")" -gt 100000 ] || die "$user: $exe wrote an almost empty WAV"
  # Without ffmpeg (a suggestion, not a dependency) a video is skipped with a word on what is
  # missing, and the rest is still made.
  if ! in_root "$root" sh -c 'command -v ffmpeg' >/dev/null; then
    run_as "$user" "$exe --quiet --frames 5 --video show.mp4 2> video.err" ||
      die "$user: $exe --video without ffmpeg failed: $(cat "$dir/video.err")"
    grep -q 'ffmpeg is not on PATH' "$dir/video.err" ||
      die "$user: $exe --video without ffmpeg says: $(cat "$dir/video.err")"
  fi
  say "$user: $exe wrote PNG frames, a contact sheet, an asciicast and WAV"
}
check_view() {
  local user=$1 exe=$2 dir
  dir="$root$(home_of "$user")/check"
  run_as "$user" "$exe --format png -o view.png /tmp/ramp.ppm 2> view.err
$exe --format ansi -o view.ans /tmp/ramp.ppm 2>> view.err" ||
    die "$user: $exe failed: $(cat "$dir/view.err" 2>/dev/null)"
  is_png "$dir/view.png" 0 || die "$user: $exe --format png wrote no PNG"
  grep -qa $'\e\[' "$dir/view.ans" || die "$user: $exe --format ansi wrote no colours"
  [ "$(wc -l <"$dir/view.ans")" -gt 5 ] || die "$user: $exe --format ansi wrote almost nothing"
  say "$user: $exe wrote a PNG and ANSI text"
}
# The viewer's picture: a colour ramp of 64 x 40 as a binary PPM.
LC_ALL=C awk 'BEGIN { printf "P6\n64 40\n255\n"
  for (y = 0; y < 40; y++) for (x = 0; x < 64; x++) printf "%c%c%c", x * 4, y * 6, 255 - x * 4 }' \
  >"$root/tmp/ramp.ppm"
check_program() {
  local user=$1 path=$2 exe=${2##*/}
  # Root's PATH has no /usr/games: root names the show by its full path.
  [ "$user" = root ] && exe=$path
  case "${path##*/}" in
    quartz-mirage) check_show "$user" "$exe" ;;
    quartz-capture) check_capture "$user" "$exe" ;;
    textmode-view) check_view "$user" "$exe" ;;
    *) die "the packages hold $path, which this check does not know: add a check for it" ;;
  esac
  run_as "$user" "$exe --version > version.txt" || die "$user: $exe --version failed"
}
for user in root player; do
  for path in "${programs[@]}"; do check_program "$user" "$path"; done
  for m in "${modules[@]}"; do
    run_as "$user" "python3 -c 'import $m'" || die "$user: python3 cannot import $m"
    say "$user: python3 imports $m"
  done
done

# ---- 4. The shipped examples, built through textmode.pc ----------------------------------------
examples=()
while IFS= read -r f; do examples+=("$f"); done < <(cd "$root" && find usr/share/doc -path '*/examples/*.cpp' | sort)
if [ ${#examples[@]} -gt 0 ]; then
  say "adding build-essential and pkg-config to build ${examples[*]##*/}"
  find "$debcache" -maxdepth 1 -name '*.deb' -exec cp -t "$archives" {} + 2>/dev/null || true
  in_root "$root" apt-get install -y -q --no-install-recommends build-essential pkg-config \
    >"$work/build-essential.log" 2>&1 ||
    { tail -30 "$work/build-essential.log" >&2; die "apt could not install build-essential"; }
  keep_fetched
  for f in "${examples[@]}"; do
    name=$(basename "$f" .cpp)
    # shellcheck disable=SC2016
    run_as player "c++ -std=c++17 -O2 /$f -o $name \$(pkg-config --cflags --libs textmode) 2> $name.err
readelf -d $name | grep -q 'NEEDED.*libtextmode\\.so\\.' " ||
      die "the example $f does not build through textmode.pc: $(cat "$root/home/player/check/$name.err")"
    case "$name" in
      plasma)
        run_as player "script -qec \"stty rows 50 cols 80; ./plasma 0.5; echo status \\\$? > plasma.status\" plasma.pty </dev/null >/dev/null"
        grep -qx 'status 0' "$root/home/player/check/plasma.status" || die "the example plasma failed"
        grep -qa $'\e\[?1049l' "$root/home/player/check/plasma.pty" || die "the example plasma did not give the terminal back"
        ;;
      canvas)
        run_as player "./canvas 70x21 > canvas.out </dev/null"
        [ "$(wc -l <"$root/home/player/check/canvas.out")" -eq 21 ] || die "the example canvas wrote no 21 lines"
        ;;
      *) run_as player "./$name </dev/null >/dev/null" || die "the example $name failed" ;;
    esac
    say "player: the example $name built through textmode.pc and ran"
  done
fi
say "passed"
