#!/usr/bin/env bash
# photos.sh -- the photos the viewer and canvas benchmarks read, from a Debian package: the
# sample pictures of scikit-image (python3-skimage, fetched with apt-get download and unpacked,
# not installed), and copies of them made with ImageMagick: a 1280 x 800 photo, each photo as
# PNG, JPEG, GIF and BMP, an animated GIF, and a 3840 x 2160 JPEG (photo4k.jpg) of the photos
# side by side at their own sizes, repeated (every pixel a photo's own detail).
#   photos.sh DIR   fills DIR (kept: a second run does nothing)
set -euo pipefail
dir=${1:?usage: photos.sh DIR}
mkdir -p "$dir"
cd "$dir"
[ -f done ] && [ -f photo4k.jpg ] && exit 0
if [ ! -f astronaut.png ]; then
  rm -rf deb && mkdir deb
  (cd deb && apt-get download python3-skimage >/dev/null)
  dpkg-deb -x deb/python3-skimage_*.deb deb/x
  data=$(find deb/x -type d -path '*skimage/data' | head -1)
  for f in astronaut.png chelsea.png coffee.png rocket.jpg; do cp "$data/$f" .; done
  rm -rf deb
fi
# The canvas benchmark's 1280 x 800 photo.
convert coffee.png -resize '1280x800!' -type TrueColor photo1280.png
for p in astronaut chelsea; do
  convert $p.png -quality 92 $p.jpg
  convert $p.png $p.gif
  convert $p.png -type TrueColor BMP3:$p.bmp
done
convert -delay 20 -loop 0 astronaut.png chelsea.png coffee.png -resize '512x512!' animated.gif
convert astronaut.png chelsea.png coffee.png rocket.jpg -resize 'x512' +append -write mpr:row \
  +delete -size 3840x2160 tile:mpr:row -quality 90 photo4k.jpg
touch done
