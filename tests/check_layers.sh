#!/usr/bin/env bash
# check_layers.sh -- the include rules between the tree's folders. Every include of a source file
# that names a folder of the tree ("fx/fx.h", <textmode/textmode.h>) must name a folder that its
# own folder may use, as the table below says: the renderer and the other libraries below the
# show never reach up to it, and no shipped program includes tools/ or tests/. A folder's private
# headers (any *_local.h, and everything in textmode/internal/) are included only by that folder
# and by the tests and benchmarks. An include that climbs out of its folder ("../") breaks the
# rules too, and so does a folder of sources that the table does not know.
#
#   bash tests/check_layers.sh ROOT     (ROOT: the source tree; ctest runs it as Layers.includes)
#
# Prints one line per include that breaks a rule and exits 1; exits 0 when none does.
set -euo pipefail
root="${1:?usage: check_layers.sh ROOT}"
root=$(cd "$root" && pwd)

# Which folders each folder may include from (its own always). "*": any.
uses='
textmode  textmode
cellpng   cellpng
sound     sound
fx        fx textmode
mesh3d    mesh3d fx textmode
demo      demo fx mesh3d sound textmode
capture   capture demo fx mesh3d sound textmode cellpng
view      view textmode cellpng
web       web demo fx mesh3d sound textmode
examples  examples textmode
python    python textmode
tools     tools textmode cellpng fx mesh3d
bench     *
tests     *
'

# The tree's folders, for telling its includes from the system's (<sys/stat.h>).
folders=$(find "$root" -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f\n' | sort)

find "$root" -mindepth 1 -type d \( -name '.*' -o -name 'build*' -o -name dist -o -name node_modules \) \
  -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z |
  xargs -0 awk -v root="$root/" -v uses="$uses" -v folders="$folders" '
    BEGIN {
      n = split(uses, lines, "\n")
      for (i = 1; i <= n; i++) {
        k = split(lines[i], w, " ")
        if (k == 0) continue
        known[w[1]] = 1
        for (j = 2; j <= k; j++) may[w[1], w[j]] = 1
      }
      m = split(folders, f, "\n")
      for (i = 1; i <= m; i++) tree[f[i]] = 1
      bad = 0
    }
    FNR == 1 {
      rel = substr(FILENAME, length(root) + 1)
      from = rel
      sub(/\/.*/, "", from)
      if (!(from in known) && !(from in told)) {
        print rel ": the folder " from "/ has no line in the include rules (tests/check_layers.sh)"
        told[from] = 1
        bad = 1
      }
    }
    /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
      line = $0
      sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", line)
      sub(/[">].*/, "", line)
      if (line ~ /(^|\/)\.\.\//) {
        print rel ":" FNR ": includes " line " by a path that climbs out of its folder"
        bad = 1
        next
      }
      if (line !~ /\//) next  # beside the file itself
      to = line
      sub(/\/.*/, "", to)
      if (!(to in tree)) next  # a system or library header
      if (to != from && !((from, "*") in may) && !((from, to) in may)) {
        print rel ":" FNR ": " from "/ may not include " line
        bad = 1
      }
      priv = line ~ /_local\.h$/ || line ~ /^textmode\/internal\//
      if (priv && to != from && from != "tests" && from != "bench") {
        print rel ":" FNR ": " line " is private to " to "/ (and its tests and benchmarks)"
        bad = 1
      }
    }
    END { exit bad }
  ' || { echo "check_layers: includes above break the rules" >&2; exit 1; }
echo "check_layers: every include keeps to the rules"
