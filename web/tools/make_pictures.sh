#!/bin/sh
# Draws the program's pictures with ImageMagick: the logo, the splash page's
# spinner and background, the favicon, and the packaging icons in ../icons.
# The results are kept in the repository; run this only to change them.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
icons="$here/../icons"
# The real ImageMagick, not a wrapper that may flatten transparency.
im=${IM_CONVERT:-/usr/bin/convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/public" "$here/src/assets" "$icons"

# Logo, 512 x 512: a rounded square in a blue to violet gradient carrying a
# white brush-stroke "V".
"$im" -size 512x512 -define gradient:angle=135 gradient:'#2f6bff'-'#8b3dff' "$work/grad.png"
"$im" -size 512x512 xc:none -fill white -draw 'roundrectangle 0,0 511,511 112,112' "$work/mask.png"
"$im" "$work/grad.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/square.png"
# A soft light in the upper left gives the square some depth.
"$im" -size 720x720 radial-gradient:'rgba(255,255,255,0.28)'-'rgba(255,255,255,0)' \
  -crop 512x512+240+240 +repage "$work/glow.png"
"$im" "$work/square.png" \( "$work/glow.png" "$work/mask.png" -compose Dst_In -composite \) \
  -compose Over -composite "$work/lit.png"
# The stroke: a thick left arm thinning into a long right flick, drawn as a
# filled outline so it reads as a brush rather than a pen, over a soft shadow
# drawn on its own layer so the blur leaves the square's edges sharp.
v_shape='M 126,136 C 154,124 184,136 198,166 L 262,326 L 356,114 C 366,94 394,90 408,104 C 414,110 412,122 406,132 L 286,390 C 274,414 244,416 232,392 L 114,174 C 104,156 110,142 126,136 Z'
"$im" -size 512x512 xc:none -fill 'rgba(20,10,60,0.35)' -stroke none \
  -draw "translate 6,14 path '$v_shape'" -channel A -blur 0x10 +channel "$work/shadow.png"
"$im" "$work/lit.png" "$work/shadow.png" -composite \
  -fill white -stroke none -draw "path '$v_shape'" "$work/logo512.png"
"$im" "$work/logo512.png" -strip -resize 256x256 PNG32:"$here/public/logo.png"


# Spinner, 100 x 100, transparent: a faint full ring and a bright arc with
# rounded ends; the page turns it. Drawn at four times the size, then reduced
# for smooth edges. The bright arc is the full ring cut to a 240 degree wedge, with round caps added at both
# ends (an open stroked arc comes out closed by a chord in this ImageMagick).
"$im" -size 400x400 xc:none -fill none -strokewidth 36 -stroke white \
  -draw 'circle 200,200 200,44' "$work/ring.png"
"$im" -size 400x400 xc:none -fill white -stroke none \
  -draw 'path "M 200,200 L 200,0 A 200,200 0 1 1 26.8,300 Z"' "$work/wedge.png"
"$im" "$work/ring.png" "$work/wedge.png" -compose Dst_In -composite -compose Over \
  -fill white -stroke none -draw 'circle 200,44 218,44' -draw 'circle 64.9,278 82.9,278' \
  "$work/arc.png"
"$im" -size 400x400 xc:none -fill none -strokewidth 36 -stroke 'rgba(255,255,255,0.22)' \
  -draw 'circle 200,200 200,44' "$work/arc.png" -composite \
  -resize 100x100 -strip PNG32:"$here/public/loading.png"

# Splash background, 400 x 850: dark slate with two dim coloured glows.
"$im" -size 400x850 gradient:'#2a2d3a'-'#121318' "$work/bg.png"
"$im" -size 700x700 radial-gradient:'rgba(90,70,200,0.35)'-'rgba(90,70,200,0)' "$work/g1.png"
"$im" -size 600x600 radial-gradient:'rgba(40,120,220,0.25)'-'rgba(40,120,220,0)' "$work/g2.png"
"$im" "$work/bg.png" "$work/g1.png" -geometry -250-200 -composite \
  "$work/g2.png" -geometry +80+420 -composite \
  -alpha off -depth 8 -strip PNG24:"$here/public/mask_bg.png"

# Favicon and packaging icons, all RGBA from the 512 logo.
"$im" "$work/logo512.png" -strip -depth 8 -define icon:auto-resize=48,32,16 "$here/public/favicon.ico"
png() { "$im" "$work/logo512.png" -strip -resize "$1x$1" PNG32:"$icons/$2"; }
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
png 512 icon.png
for s in 30 44 71 89 107 142 150 284 310; do png "$s" "Square${s}x${s}Logo.png"; done
png 50 StoreLogo.png
"$im" "$work/logo512.png" -strip -depth 8 -define icon:auto-resize=256,64,48,32,24,16 "$icons/icon.ico"
# ICNS from the sizes that format knows; png2icns comes with Debian's icnsutils.
for s in 16 32 48 128 256 512; do "$im" "$work/logo512.png" -strip -resize "${s}x${s}" PNG32:"$work/i$s.png"; done
png2icns "$icons/icon.icns" "$work/i16.png" "$work/i32.png" "$work/i48.png" \
  "$work/i128.png" "$work/i256.png" "$work/i512.png" >/dev/null

# The interface imports its own copies, which the build emits again under
# static/img with a content hash.
cp "$here/public/logo.png" "$here/src/assets/logo.png"
cp "$here/public/mask_bg.png" "$here/src/assets/mask_bg.png"
