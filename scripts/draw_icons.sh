#!/usr/bin/env bash
# Draws the program's PNG artwork (kept in the repo as PNG; rerun to redraw).
set -euo pipefail
cd "$(dirname "$0")/../resources"
# Tray icon: a purple disc with a white Z and a red dot (red must stay red).
convert -size 32x32 xc:none \
  -fill '#6B2FB3' -stroke '#AE7AE2' -strokewidth 1.5 -draw 'circle 16,16 16,1.5' \
  -stroke none -fill white -draw 'polygon 9,9 23,9 23,12 14,21 23,21 23,24 9,24 9,21 18,12 9,12' \
  -fill '#FF2020' -draw 'circle 25,7 25,4' \
  PNG32:pngs/app_icon32x32.png
convert -size 64x64 gradient:'#EDDDFF'-'#30124F' -fill '#85B001' -draw 'circle 32,32 32,12' PNG32:pngs/giphy.png
convert -size 64x64 xc:'#30124F' -fill '#AE7AE2' -draw 'circle 32,34 32,14' \
  -fill '#EDDDFF' -draw 'circle 14,18 14,8' -draw 'circle 50,18 50,8' \
  -fill '#30124F' -draw 'circle 25,30 25,27' -draw 'circle 39,30 39,27' PNG32:pngs/monkey.png
