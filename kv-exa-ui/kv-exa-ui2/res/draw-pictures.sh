#!/bin/sh
# Draws the console's pictures with ImageMagick: the frame icon (128x128), the
# application icon of the package (packaging/icons, in the hicolor sizes),
# the page icons (16x16, drawn at 64x64 and reduced), the list icons of the
# Subjects and Targets pages (16x16, from the pixel drawings in drawings/)
# and the About image (554x267). The PNG files are committed and embedded at
# build time; run this only to change them.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
fontlight=/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf

navy_top='#2b6a9e'; navy_bottom='#0a1a2e'; amber='#f2a541'; steel='#d5e0ea'; steel_dark='#7d93a8'

# A disk platter seen from above, with a magnifying lens over its edge.
platter() { # size, cx, cy, r
    s=$1; cx=$2; cy=$3; r=$4
    convert -size "${s}" xc:none \
        -fill "$steel" -stroke "$steel_dark" -strokewidth 2 -draw "circle $cx,$cy $((cx + r)),$cy" \
        -fill none -stroke '#aebdcc' -strokewidth 1 \
        -draw "circle $cx,$cy $((cx + r * 8 / 10)),$cy" \
        -draw "circle $cx,$cy $((cx + r * 6 / 10)),$cy" \
        -draw "circle $cx,$cy $((cx + r * 4 / 10)),$cy" \
        -fill '#44586c' -stroke none -draw "circle $cx,$cy $((cx + r / 7)),$cy" \
        -fill '#ffffff' -draw "circle $cx,$cy $((cx + r / 20 + 1)),$cy" \
        "$tmp/platter.png"
}

# Frame icon: frame SIZE OUT draws it at SIZE (a multiple of 128) pixels.
frame() {
    k=$(($1 / 128))
    s=$1
    convert -size "${s}x${s}" gradient:"$navy_top-$navy_bottom" "$tmp/bg.png"
    convert -size "${s}x${s}" xc:none -fill white \
        -draw "roundrectangle $((3 * k)),$((3 * k)) $((124 * k)),$((124 * k)) $((24 * k)),$((24 * k))" "$tmp/mask.png"
    convert "$tmp/bg.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/base.png"
    platter "${s}x${s}" $((56 * k)) $((56 * k)) $((40 * k))
    convert "$tmp/base.png" "$tmp/platter.png" -compose Over -composite \
        -stroke '#9fb3c6' -strokewidth $((5 * k)) -draw "line $((20 * k)),$((110 * k)) $((40 * k)),$((76 * k))" \
        -fill '#9fb3c6' -stroke '#44586c' -strokewidth $((2 * k)) \
        -draw "circle $((20 * k)),$((110 * k)) $((26 * k)),$((110 * k))" \
        -fill '#44586c' -stroke none -draw "rectangle $((36 * k)),$((70 * k)) $((46 * k)),$((80 * k))" \
        -fill '#9fd3ff55' -stroke "$amber" -strokewidth $((8 * k)) \
        -draw "circle $((82 * k)),$((82 * k)) $((102 * k)),$((82 * k))" \
        -stroke "$amber" -strokewidth $((12 * k)) -draw "line $((98 * k)),$((98 * k)) $((114 * k)),$((114 * k))" \
        -fill '#ffffff88' -stroke none \
        -draw "ellipse $((76 * k)),$((74 * k)) $((7 * k)),$((4 * k)) 200,300" \
        -depth 8 -strip "PNG32:$2"
}
frame 128 frame.png

# The application icon of the desktop menu, in the hicolor sizes: drawn at
# 512 pixels and reduced.
frame 512 "$tmp/app.png"
for size in 16 22 24 32 48 64 128 256; do
    dir=../../../packaging/icons/hicolor/${size}x${size}/apps
    mkdir -p "$dir"
    convert "$tmp/app.png" -filter Lanczos -resize "${size}x${size}" -depth 8 -strip "PNG32:$dir/korvane-console.png"
done

# Page icons, drawn at 64x64
icon() { # name, draw arguments...
    name=$1; shift
    convert -size 64x64 xc:none "$@" -filter Lanczos -resize 16x16 -depth 8 -strip "PNG32:$name.png"
}
icon deploy \
    -fill '#e9eef3' -stroke '#4d6276' -strokewidth 5 -draw "roundrectangle 6,38 58,58 6,6" \
    -fill '#3c9a5f' -stroke '#23623a' -strokewidth 3 -draw "polygon 32,4 54,26 41,26 41,44 23,44 23,26 10,26"
icon subjects \
    -fill '#3f7fbf' -stroke '#1d3f60' -strokewidth 5 -draw "roundrectangle 4,6 60,44 6,6" \
    -fill '#8ec5f5' -stroke none -draw "polygon 10,12 38,12 10,36" \
    -fill '#4d6276' -draw "rectangle 26,44 38,54" -draw "roundrectangle 14,52 50,60 4,4"
icon targets \
    -fill '#c8d3dd' -stroke '#4d6276' -strokewidth 5 -draw "roundrectangle 4,12 60,52 8,8" \
    -fill '#ffffff' -stroke '#7d93a8' -strokewidth 3 -draw "circle 24,32 38,32" \
    -fill '#44586c' -stroke none -draw "circle 24,32 28,32" \
    -fill '#3c9a5f' -draw "circle 50,44 54,44"
icon tacticals \
    -fill none -stroke '#e07b24' -strokewidth 6 \
    -draw "arc 12,12 52,52 200,340" -draw "arc 2,2 62,62 205,335" \
    -fill '#e07b24' -stroke none -draw "circle 32,34 39,34" \
    -stroke '#8a4a12' -strokewidth 6 -draw "line 32,38 32,60" -draw "line 20,60 44,60"
icon images \
    -fill '#8a6bc9' -stroke '#4b3380' -strokewidth 4 -draw "circle 32,32 60,32" \
    -fill none -stroke '#c7b6ee' -strokewidth 3 -draw "arc 12,12 52,52 190,260" \
    -fill '#ffffff' -stroke '#4b3380' -strokewidth 4 -draw "circle 32,32 40,32"
icon output \
    -fill '#1b2733' -stroke '#4d6276' -strokewidth 5 -draw "roundrectangle 4,6 60,58 6,6" \
    -fill none -stroke '#7fe0a0' -strokewidth 6 -draw "polyline 14,20 26,30 14,40" \
    -draw "line 30,44 48,44"
icon queue \
    -fill "$amber" -stroke '#9a6212' -strokewidth 3 -draw "roundrectangle 4,6 60,20 5,5" \
    -fill '#c8d3dd' -stroke '#4d6276' -draw "roundrectangle 4,26 60,40 5,5" \
    -draw "roundrectangle 4,46 60,60 5,5"

# List icons of the Subjects and Targets pages (host os, target state):
# pixel drawings, one character a pixel
for drawing in drawings/*.xpm; do
    convert "$drawing" -depth 8 -strip "PNG32:$(basename "$drawing" .xpm).png"
done

# About image
convert -size 554x267 gradient:'#163a5c-#060f1a' -rotate 0 "$tmp/about-bg.png"
platter 554x267 96 140 128
convert "$tmp/about-bg.png" \
    \( "$tmp/platter.png" -channel A -evaluate multiply 0.35 +channel \) -compose Over -composite \
    -fill none -stroke '#2b6a9e55' -strokewidth 1 \
    -draw "circle 96,140 270,140" -draw "circle 96,140 300,140" \
    -fill '#9fd3ff33' -stroke "$amber" -strokewidth 9 -draw "circle 196,96 230,96" \
    -stroke "$amber" -strokewidth 14 -draw "line 220,120 246,146" \
    -stroke none -fill white -font "$font" -pointsize 42 -kerning 4 -annotate +282+104 'KORVANE' \
    -fill "$steel" -font "$fontlight" -pointsize 22 -kerning 1 -annotate +284+136 'Management Console' \
    -fill "$amber" -draw "rectangle 284,150 524,152" \
    -depth 8 -strip PNG32:about.png
