#!/usr/bin/env bash
# install-deps.sh -- installs the Debian/Ubuntu packages that are missing (apt-get; sudo when not
# root, and exit status 1 with a word on what to do when there is no sudo), with apt's own
# progress. Does nothing when all are there.
#   install-deps.sh show   what building and playing the show needs (play.sh)
#   install-deps.sh deb    that and Debian's packaging tools (tools/build-deb.sh, check-deb-root.sh)
#   install-deps.sh        all of these and what the tests, benchmarks and checks need (test.sh, CI)
set -euo pipefail

what="${1:-all}"
case "$what" in
  show|deb|all) ;;
  *) echo "install-deps: unknown set '$what' (show, deb, or nothing for everything)" >&2; exit 2 ;;
esac

# Building and playing the show: the compiler, the soundtrack, and the generators of data/.
show_packages=(
  build-essential cmake pkg-config
  libopenmpt-dev libsdl2-dev            # the soundtrack: decoding and audio output
  libfreetype-dev fonts-dejavu-core     # lettering of the generated pictures
  console-setup-linux                   # bitmap console fonts: the cell font, PNG frames
  libpng-dev zlib1g-dev                 # the recorder's PNG frames
  libstb-dev                            # textmode-view's GIF and BMP decoder (stb_image)
  libjpeg-dev libwebp-dev               # its JPEG (libjpeg-turbo) and WebP decoders
  libdeflate-dev                        # its PNG reader's inflating
  python3-dev                           # the Python module textmode
)

# Making and checking the Debian packages, and the fresh Debian root they are tried in.
deb_packages=(debhelper dpkg-dev lintian dh-python debootstrap)

# The tests, the benchmarks and the checks.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libvterm-dev tmux                     # terminal tests
  libcaca-dev                           # the comparison in the terminal benchmarks
  caca-utils chafa                      # img2txt and chafa beside textmode-view's benchmark
  xterm xfonts-base xvfb x11-apps x11-utils imagemagick  # a screenshot of the show in a real xterm
  python3-numpy python3-pil python3-skimage  # the fidelity benchmark (bench/fidelity.py)
  rxvt-unicode stterm lxterminal screen xdotool  # the show in the other terminals people use
  ffmpeg                                # the recorder's video
  clang libclang-rt-14-dev              # the fuzz targets (libFuzzer), tools/fuzz.sh
  python3-numpy python3-pil             # the Python module's tests: NumPy arrays, PIL images
)

packages=("${show_packages[@]}")
[ "$what" = show ] || packages+=("${deb_packages[@]}")
[ "$what" != all ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: installing packages needs root, and there is no sudo here: run it as root" \
      "(su -c 'bash $0${1:+ $1}'), or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi
# Two runs on one machine may install at once: apt waits for dpkg's lock (DPkg::Lock::Timeout)
# but not for that of its package lists, so every apt-get of this project's scripts takes this
# lock first.
apt_get() {
  $sudo flock -w 900 /var/lock/quartz-mirage-apt.lock \
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}
# On a terminal apt draws its progress bar; in a log it writes a line per step.
progress=(-q)
[ -t 1 ] && progress=(-o Dpkg::Progress-Fancy=1)
echo "install-deps: reading the package lists (apt-get update)" >&2
apt_get update -q
apt_get install -y "${progress[@]}" --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}" >&2
