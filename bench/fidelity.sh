#!/usr/bin/env bash
# fidelity.sh -- the fidelity benchmark (bench/fidelity.py): textmode-view, chafa and img2txt
# shown in an xterm on a virtual X server and compared with the pictures.
#   fidelity.sh BUILD_DIR [OUT_DIR] [--quick] [fidelity.py options...]
# The full set (seven pictures at 80 x 40 and 160 x 50, about 4 minutes) by default; --quick
# runs three pictures at 80 x 40 in well under a minute, for CI. The table is OUT_DIR/fidelity.md
# (OUT_DIR defaults to BUILD_DIR/fidelity), with a side-by-side PNG per picture and size.
set -euo pipefail
build=${1:?usage: fidelity.sh BUILD_DIR [OUT_DIR] [--quick] [options...]}
shift
out="$build/fidelity"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  out=$1
  shift
fi
viewer=$(cd "$build" && pwd)/textmode-view
[ -x "$viewer" ] || { echo "fidelity: no $viewer (build textmode-view first)" >&2; exit 1; }
# Debian's python3 has python3-numpy, python3-pil and python3-skimage (tools/install-deps.sh).
exec /usr/bin/python3 "$(dirname "$0")/fidelity.py" --viewer "$viewer" --out "$out" "$@"
