#!/bin/sh
# Draws theQuorvelLogo.png beside this script: the wordmark "THE QUORVEL" and
# a punch burst, in the editor's cream, orange and red on a transparent
# ground, 2172 x 724 RGBA. Needs ImageMagick's convert and fonts-dejavu-core.
#   resources/make_logo.sh            redraw the logo
set -eu
cd "$(dirname "$0")"

cream='#FFE5BA'
orange='#FF7B26'
red='#FF430D'
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# A 16-point burst around (362, 362): spikes at radius 340, valleys at 228.
burst=$(awk 'BEGIN {
    n = 16; cx = 362; cy = 362; pi = atan2(0, -1); s = "";
    for (i = 0; i < 2 * n; i++) {
        r = (i % 2 == 0) ? 340 : 228; a = pi * i / n - pi / 2;
        s = s sprintf("%.1f,%.1f ", cx + r * cos(a), cy + r * sin(a));
    }
    print s }')

convert -size 2172x724 xc:none \
    -fill "$red" -stroke none -draw "polygon $burst" \
    -fill "$orange" -draw "circle 362,362 362,172" \
    -fill none -stroke "$cream" -strokewidth 14 -draw "circle 362,362 362,200" \
    -stroke none -fill "$cream" \
    -draw "polygon 400,190 282,392 352,392 318,540 452,318 378,318 430,190" \
    -font "$bold" -fill "$orange" -pointsize 140 -draw "text 772,300 'THE'" \
    -fill "$cream" -pointsize 240 -kerning 6 -draw "text 760,560 'QUORVEL'" \
    -fill "$red" -draw "roundrectangle 772,604 2090,630 13,13" \
    -define png:color-type=6 -define png:exclude-chunk=date,time PNG32:theQuorvelLogo.png
