#!/bin/sh
# Cuts the application icon (the punch burst, 256 x 256 RGBA) out of the logo:
#   packaging/make_icon.sh            redraw packaging/quorvel.png
# Needs ImageMagick's convert.
set -eu
cd "$(dirname "$0")"
convert ../resources/theQuorvelLogo.png -crop 724x724+0+0 +repage \
    -resize 256x256 -strip PNG32:quorvel.png
