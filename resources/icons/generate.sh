#!/usr/bin/env bash
# Draws the tray and menu icons of both icon themes (512 x 512 RGBA PNG) and the application logo with
# ImageMagick. The PNG files are committed; run this only to change the artwork.
#   light/png: dark glyphs, for light backgrounds      dark/png: light glyphs, for dark backgrounds
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert

ring='-fill none -strokewidth 44 -draw "circle 256,256 256,58" -fill "$colour"'

draw() { # theme colour name draw-arguments...
    local folder=$1 colour=$2 name=$3
    shift 3
    mkdir -p "$folder/png"
    eval "$convert -size 512x512 xc:none -stroke '$colour' -fill '$colour' -strokewidth 44 \
        $* -strip -define png:color-type=6 PNG32:$folder/png/$name.png"
}

for theme in light dark; do
    if [[ $theme == light ]]; then colour='#1B1B1B'; else colour='#F5F5F5'; fi
    draw $theme $colour presence-tray "$ring" '-stroke none -draw "circle 256,256 256,176"'
    draw $theme $colour presence-tray-disabled "$ring" \
        '-fill none -draw "stroke-linecap round line 120,392 392,120"'
    draw $theme $colour presence-tray-active "$ring" '-stroke none -draw "polygon 208,160 368,256 208,352"'
    draw $theme $colour presence-tray-active-paused "$ring" \
        '-stroke none -draw "roundrectangle 180,164 236,348 14,14" -draw "roundrectangle 276,164 332,348 14,14"'
    draw $theme $colour presence-symbol-donate \
        "-stroke none -draw \"path 'M 256,452 C 130,360 44,280 44,182 C 44,112 98,60 164,60 C 206,60 240,84 256,120 C 272,84 306,60 348,60 C 414,60 468,112 468,182 C 468,280 382,360 256,452 Z'\""
    draw $theme $colour presence-symbol-open \
        '-fill none -draw "stroke-linejoin round polyline 240,96 96,96 96,416 416,416 416,272"' \
        '-draw "stroke-linecap round line 256,256 404,108"' \
        '-draw "stroke-linejoin round stroke-linecap round polyline 300,100 412,100 412,212"'
    draw $theme $colour presence-symbol-info "$ring" \
        '-stroke none -draw "circle 256,160 256,128" -draw "roundrectangle 228,220 284,388 14,14"'
    draw $theme $colour presence-symbol-close \
        '-fill none -draw "stroke-linecap round line 132,132 380,380" -draw "stroke-linecap round line 380,132 132,380"'
    cat > $theme/index.theme <<THEME
[Icon Theme]
Name=$theme
Comment=$theme
Directories=png

[png]
Size=512
MinSize=16
MaxSize=512
Type=Scalable
THEME
done

$convert -size 512x512 xc:none -fill '#1F8A70' -draw "circle 256,256 256,8" \
    -fill none -stroke white -strokewidth 40 -draw "circle 256,256 256,96" \
    -stroke none -fill white -draw "polygon 222,176 342,256 222,336" \
    -strip -define png:color-type=6 PNG32:logo-app-circle.png
