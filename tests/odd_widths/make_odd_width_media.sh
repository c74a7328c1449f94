#!/usr/bin/env bash
# Makes the odd-width files of the conversion tests, with the ffmpeg tool, into $1: widths
# that are not a whole number of swscale's SIMD blocks, each in H.264/Matroska, MPEG-4/AVI
# and MJPEG/AVI, 6 frames. Re-running skips files that already exist.
set -euo pipefail
out=${1:?usage: make_odd_width_media.sh OUTDIR}
mkdir -p "$out"
for size in 318x238 426x240 330x180 638x360; do
  src="testsrc2=size=$size:rate=25:duration=0.24"
  for kind in h264.mkv mpeg4.avi mjpeg.avi; do
    name="odd_width_${size}_$kind"
    [ -s "$out/$name" ] && continue
    case $kind in
      h264.mkv) args=(-c:v libx264 -preset veryfast -bf 2 -g 4 -pix_fmt yuv420p) ;;
      mpeg4.avi) args=(-c:v mpeg4 -bf 2 -g 4 -q:v 4) ;;
      mjpeg.avi) args=(-c:v mjpeg -q:v 3) ;;
    esac
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$src" "${args[@]}" -an \
      "$out/$name.tmp.${kind##*.}"
    mv "$out/$name.tmp.${kind##*.}" "$out/$name"
  done
done
echo "odd-width media ready in $out"
