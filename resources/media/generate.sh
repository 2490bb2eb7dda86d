#!/usr/bin/env bash
# Draws the pictures of the about, first-start and changelog windows with ImageMagick. The PNG files
# are committed; run this only to change the artwork.
#   about-logo-{light,dark}.png      the logo and name above the about window's text
#   tray-icon-info-{light,dark}.png  the tray icon in a menu bar, for the first-start window
#   changelog-banner-2.3.2.png       the banner above the notes of the version it names
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
font=DejaVu-Sans-Bold
green='#1F8A70'
logo="-fill '$green' -draw 'circle 28,28 28,2' \
    -fill none -stroke white -strokewidth 5 -draw 'circle 28,28 28,12' \
    -stroke none -fill white -draw 'polygon 24,19 38,28 24,37'"

for theme in light dark; do
    if [[ $theme == light ]]; then ink='#1B1B1B' bar='#ECECEC' glyph='#1B1B1B'; else ink='#F5F5F5' bar='#2B2B2B' glyph='#F5F5F5'; fi

    eval "$convert -size 200x56 xc:none $logo \
        -fill '$ink' -font $font -pointsize 26 -annotate +66+38 'Corvala' \
        -strip -define png:color-type=6 PNG32:about-logo-$theme.png"

    # A menu bar with a few neighbouring icons, ours among them and marked.
    eval "$convert -size 360x72 xc:none -fill '$bar' -draw 'roundrectangle 0,8 359,44 8,8' \
        -fill none -stroke '$glyph' -strokewidth 2 -draw 'rectangle 196,18 212,34' \
        -draw 'circle 248,26 248,18' -draw 'line 282,34 298,18' -draw 'line 282,18 298,34' \
        -fill '$green' -stroke none -draw 'roundrectangle 140,12 176,40 6,6' \
        -fill none -stroke white -strokewidth 2.5 -draw 'circle 158,26 158,17' \
        -stroke none -fill white -draw 'circle 158,26 158,22' \
        -fill none -stroke '$green' -strokewidth 3 -draw 'line 158,48 158,66' \
        -stroke none -fill '$green' -draw 'polygon 150,54 158,44 166,54' \
        -fill '$ink' -font $font -pointsize 13 -annotate +176+66 'Corvala lives here' \
        -strip -define png:color-type=6 PNG32:tray-icon-info-$theme.png"
done

$convert -size 640x160 gradient:"$green"-'#0E4D3E' \
    -fill none -stroke white -strokewidth 10 -draw 'circle 96,80 96,30' \
    -stroke none -fill white -draw 'polygon 84,56 124,80 84,104' \
    -fill white -font $font -pointsize 44 -annotate +180+78 'Corvala 2.3.2' \
    -font DejaVu-Sans -pointsize 20 -annotate +182+112 'What is new in this version' \
    -strip PNG24:changelog-banner-2.3.2.png
