#!/usr/bin/env bash
# install-deps.sh -- installs the Debian/Ubuntu packages that the build, the show and the tests
# need, where they are missing (apt-get; sudo when not root). Does nothing when all are there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libopenmpt-dev libsdl2-dev            # the soundtrack: decoding and audio output
  libfreetype-dev fonts-dejavu-core     # lettering of the generated pictures
  console-setup-linux                   # bitmap console fonts for PNG frames
  libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libvterm-dev tmux                     # terminal tests
  libcaca-dev                           # the comparison in the terminal benchmarks
  xterm xfonts-base xvfb x11-apps imagemagick  # a screenshot of the show in a real xterm
  clang libclang-rt-14-dev              # the fuzz targets (libFuzzer), tools/fuzz.sh
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
