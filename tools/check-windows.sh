#!/usr/bin/env bash
# check-windows.sh -- checks the Windows build under wine (run tools/build-windows.sh first):
#   1. win_frames.exe plays the whole show at 25 frames a second through the Win32 console
#      back end, reads every frame back from the console and compares every cell with the
#      renderer's grid; its list of frame hashes must equal the native build's, line for line.
#   2. quartz-mirage.exe, started from dist/quartz-mirage-win64/ in a 160 x 50 tmux pane, sets
#      its title and draws the title scene in colour, each cell as two equal console cells (the
#      console's font counts as tall: wine's console in a terminal does not tell its own); Ctrl-C (the console's control event) ends
#      it with status 0 and the console given back.
#   3. the zip holds README.txt and LICENSE.txt with CR LF line ends, and quartz-mirage.exe
#      --help names neither xterm nor COLORTERM;
#   4. win_sound.exe plays the soundtrack in real time on the machine's output and on the
#      waveOut device (over ALSA's null device); the Zxx reports arrive in song order.
# Wine runs with a prefix of its own, made for this run and removed afterwards.
#   QM_WIN_BUILD_DIR, QM_NATIVE_BUILD_DIR   as for build-windows.sh
#   QM_KEEP_WORK=1                          keep the run's folder (lists, reports, the pane)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
win_dir="$root/${QM_WIN_BUILD_DIR:-build-win64}"
native_dir="$root/${QM_NATIVE_BUILD_DIR:-build-win64-native}"
dist="$root/dist/quartz-mirage-win64"

say() { echo "check-windows: $*" >&2; }
die() { echo "check-windows: FAIL: $*" >&2; exit 1; }

for f in "$win_dir/win_frames.exe" "$win_dir/win_sound.exe" "$dist/quartz-mirage.exe" \
  "$native_dir/frame_hashes"; do
  [ -f "$f" ] || die "$f is missing; run tools/build-windows.sh first"
done

work=$(mktemp -d)
tmux_socket="qm-check-windows-$$"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  if [ -n "${QM_KEEP_WORK:-}" ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

start=$(date +%s)
mkdir -p "$WINEPREFIX"
wineserver -p  # stays up between the runs below
wineboot -i >/dev/null 2>&1 || die "wine cannot make its prefix"
say "wine prefix ready in $(($(date +%s) - start)) s"

# ---- 1. Every frame, every cell ----------------------------------------------------------------
(cd "$native_dir" && ./frame_hashes 25 >"$work/native.txt" 2>"$work/native.log") ||
  die "frame_hashes: $(cat "$work/native.log")"

# wine 8 needs a console: a pseudo-terminal of its own, from script.
start=$(date +%s)
status=0
(cd "$dist" && timeout 900 script -qec \
  "wine '$win_dir/win_frames.exe' '$work/win.txt' '$work/report.txt' 25" /dev/null \
  >"$work/script.log" 2>&1) || status=$?
elapsed=$(($(date +%s) - start))
[ -f "$work/report.txt" ] || die "win_frames wrote no report (status $status)"
field() { tr -d '\r' <"$work/report.txt" | sed -n "s/^$1 //p"; }
frames=$(field frames)
say "win_frames: $frames frames in $elapsed s, $(field cells) cells compared, $(field differing) differing," \
  "$(field cell_columns) console cells a cell, closing scene reached: $(field closed)," \
  "console given back: $(field restored)"
if [ "$status" -ne 0 ] || [ "$(field result)" != pass ]; then
  grep -E '^(differ|unreadable)' "$work/report.txt" >&2 || true
  die "win_frames found the console differing from the grid (status $status)"
fi
native_frames=$(wc -l <"$work/native.txt")
[ "$native_frames" -eq "$frames" ] || die "native build has $native_frames frames, Windows $frames"
if ! cmp -s "$work/native.txt" "$work/win.txt"; then
  first=$(diff "$work/native.txt" "$work/win.txt" | sed -n 's/^< //p' | head -n1)
  unequal=$(diff "$work/native.txt" "$work/win.txt" | grep -c '^<' || true)
  die "$unequal of $frames frame hashes differ from the native ones; first: frame ${first%% *}"
fi
say "frame hashes: all $frames equal to the native build's"

# ---- 2. The program itself in a 160 x 50 pane -------------------------------------------------
T=(tmux -L "$tmux_socket")
"${T[@]}" -f /dev/null new-session -d -x 160 -y 50 -s show \
  "cd '$dist' && wine quartz-mirage.exe; echo \$? >'$work/exit'; sleep 600"
pane() { "${T[@]}" capture-pane -p -t show "$@" 2>/dev/null || true; }
count_cells() { pane | tr -d ' \n' | wc -c; }
count_colours() { pane -e | { grep -o $'\e\\[[0-9;]*m' || true; } | sort -u | wc -l; }
# Drawn: most cells hold a character of the picture, in several colours.
drawn=0
for _ in $(seq 1 100); do
  sleep 0.2
  cells=$(count_cells)
  colours=$(count_colours)
  if [ "$cells" -gt 4000 ] && [ "$colours" -gt 4 ]; then drawn=1; break; fi
done
title=$("${T[@]}" display-message -p -t show '#{pane_title}')
[ "$drawn" -eq 1 ] || die "quartz-mirage.exe drew no picture in the pane ($cells cells, $colours colours)"
pane -e >"$work/pane.txt"
say "quartz-mirage.exe: $cells of 8000 console cells drawn in $colours colour codes, title '$title'"
# Two columns a cell: in every row, columns 2k and 2k + 1 hold the same character (a frame
# written while the pane was read may leave a few rows apart).
unpaired=$(pane | awk '{ n = 0; for (i = 1; i < length($0); i += 2) if (substr($0, i, 1) != substr($0, i + 1, 1)) n++; s += n } END { print s + 0 }')
say "quartz-mirage.exe: $unpaired console cells unlike their pair"
[ "$unpaired" -le 80 ] || die "the picture is not two equal columns a cell ($unpaired cells unpaired)"
[ "$title" = "QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen" ] || die "the pane's title is '$title'"
# A show still running after a few frames more: the picture changes.
sleep 0.5
before=$(pane | md5sum)
sleep 0.5
[ "$(pane | md5sum)" != "$before" ] || die "the picture stands still"

"${T[@]}" send-keys -t show C-c
for _ in $(seq 1 50); do
  [ -s "$work/exit" ] && break
  sleep 0.2
done
[ -s "$work/exit" ] || die "quartz-mirage.exe did not end on Ctrl-C"
[ "$(cat "$work/exit")" = 0 ] || die "quartz-mirage.exe ended with status $(cat "$work/exit")"
left=$(count_cells)
[ "$left" -lt 100 ] || die "the picture stayed on the console after the end ($left cells)"
say "quartz-mirage.exe: ended by Ctrl-C with status 0, console given back"

# ---- 3. What the zip gives a Windows user: the readme and the licences in CR LF, a --help --------
zip="$root/dist/quartz-mirage-win64.zip"
listing=$(unzip -Z1 "$zip") || die "cannot read $zip"
for f in quartz-mirage.exe README.txt LICENSE.txt data/quillfen_-_tundrafolk_v1.3k9d.xm; do
  grep -qx "quartz-mirage-win64/$f" <<<"$listing" || die "the zip lacks quartz-mirage-win64/$f"
done
for f in README.txt LICENSE.txt; do
  lines=$(unzip -p "$zip" "quartz-mirage-win64/$f" | wc -l)
  crlf=$(unzip -p "$zip" "quartz-mirage-win64/$f" | grep -c $'\r$' || true)
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || die "$f: $crlf of $lines lines end in CR LF"
done
(cd "$dist" && timeout 60 script -qec "wine quartz-mirage.exe --help" /dev/null >"$work/help.raw" 2>&1) ||
  die "quartz-mirage.exe --help failed: $(cat "$work/help.raw")"
# Wine's console draws the text with escape sequences; a gap is a cursor move.
sed -e 's/\x1b\[K\x1b\[1C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/help.raw" | tr -d '\r' >"$work/help.txt"
grep -q 'Usage: quartz-mirage' "$work/help.txt" || die "quartz-mirage.exe --help printed no usage"
if grep -qiE 'xterm|COLORTERM' "$work/help.txt"; then
  die "quartz-mirage.exe --help speaks of a POSIX terminal: $(grep -iE 'xterm|COLORTERM' "$work/help.txt")"
fi
say "zip: README.txt and LICENSE.txt in CR LF; quartz-mirage.exe --help is worded for the console"

# ---- 4. The soundtrack on Windows' sound output ------------------------------------------------
# As the machine is (here usually no card: the silent device), then with ALSA's null device as
# the card, so that the waveOut device itself plays (the null device takes sound as fast as it
# comes, so only the order of the reports is checked, not their timing).
mkdir -p "$work/home"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$work/home/.asoundrc"
for run in machine null-card; do
  env=()
  [ "$run" = null-card ] && env=(HOME="$work/home")
  status=0
  (cd "$dist" && env "${env[@]}" timeout 120 script -qec \
    "wine '$win_dir/win_sound.exe' '$work/sound-$run.txt' 3" /dev/null >/dev/null 2>&1) || status=$?
  report=$(tr -d '\r' <"$work/sound-$run.txt" 2>/dev/null | tr '\n' ' ' || true)
  say "win_sound ($run): ${report:-no report}"
  case "$report" in *"result pass"*) ;; *) die "win_sound ($run) failed (status $status)" ;; esac
  if [ "$run" = null-card ]; then
    case "$report" in *"output card"*) ;; *) die "the waveOut device did not open on ALSA's null device" ;; esac
  fi
done
say "pass"
