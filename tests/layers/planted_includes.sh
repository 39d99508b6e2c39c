#!/bin/sh
# planted_includes.sh ROOT WORK: copies ROOT's core/ and windows/ into WORK, shows that the
# copy passes the layer checker, then plants one include at a time and shows that the checker
# refuses each one that points up the order (naming the file) and lets the others be.
set -eu
root=$1
work=$2
check="$root/tools/check-layers"
rm -rf "$work"
mkdir -p "$work"
cp -R "$root/core" "$root/windows" "$work/"
if ! python3 "$check" "$work"; then
  echo "the unchanged copy already fails"
  exit 1
fi
faults=0
# planted file, what it includes, 1 when the checker must refuse it
while read -r file include refused; do
  printf '#include %s\n' "$include" >"$work/$file"
  if python3 "$check" "$work" >"$work/out" 2>&1; then failed=0; else failed=1; fi
  if [ "$failed" != "$refused" ]; then
    echo "$file including $include: checker failed=$failed, expected $refused"
    cat "$work/out"
    faults=$((faults + 1))
  elif [ "$refused" = 1 ] && ! grep -q "^$file:1: " "$work/out"; then
    echo "$file including $include: refused without naming the file"
    cat "$work/out"
    faults=$((faults + 1))
  fi
  rm "$work/$file"
done <<'CASES'
core/foundation/planted.h "core/render/raster/curve.h" 1
core/render/raster/planted.h "core/movie/movie.h" 1
core/render/raster/planted.cpp "core/player/core_context.h" 1
core/movie/planted.cpp "core/render/display/display_node.h" 1
core/render/display/planted.h "core/player/player.h" 1
core/player/planted.cpp "core/script/interpreter.h" 1
core/network/planted.h "windows/platform/platform.h" 1
core/player/planted.h "tests/support/movie_builder.h" 1
core/movie/planted.cpp <SDL2/SDL.h> 1
core/render/raster/planted.h <X11/Xlib.h> 1
windows/platform/planted.cpp "windows/host/offscreen_dib.h" 1
windows/host/planted.cpp "windows/app/player_window.h" 1
core/render/display/planted.h "core/movie/movie.h" 0
core/movie/planted.h "core/render/raster/raster_edge.h" 0
core/script/planted.h "core/builtins/array.h" 0
core/builtins/planted.h "core/script/interpreter.h" 0
windows/platform/planted.h "core/player/player.h" 0
windows/host/planted.cpp <SDL2/SDL.h> 0
windows/planted.cpp "windows/app/player_application.h" 0
CASES
rm -rf "$work"
[ "$faults" = 0 ]
