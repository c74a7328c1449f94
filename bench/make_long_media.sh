#!/usr/bin/env bash
# Long-file benchmark media: 320x240, 25 fps, 10 s and a 2-hour equivalent of each (the short
# file looped 720 times without re-encoding, so that making it takes seconds): MPEG-2 program
# stream (indexed by a pass), H.264 with B-frames in MP4 (indexed from its sample tables), and
# MPEG-4 and H.264 with B-frames in AVI (indexed by a pass, their own index hidden on later
# opens), and MJPEG in AVI (numbered from its own index, which later opens hide too; colour bars,
# so that two hours of it stay near 400 MB).
set -euo pipefail
out=${1:?usage: make_long_media.sh OUTDIR}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
src=testsrc2=size=320x240:rate=25:duration=10
[ -s "$out/short_320p.mpg" ] || ff -f lavfi -i "$src" -c:v mpeg2video -b:v 300k -bf 2 -g 12 \
  -an -f vob "$out/short_320p.mpg"
[ -s "$out/short_320p.mp4" ] || ff -f lavfi -i "$src" -c:v libx264 -preset veryfast -bf 2 \
  -g 50 -b:v 300k -pix_fmt yuv420p -an "$out/short_320p.mp4"
[ -s "$out/short_320p_mpeg4.avi" ] || ff -f lavfi -i "$src" -c:v mpeg4 -b:v 300k -g 50 -an \
  "$out/short_320p_mpeg4.avi"
[ -s "$out/short_320p_h264.avi" ] || ff -f lavfi -i "$src" -c:v libx264 -preset veryfast \
  -bf 2 -g 50 -b:v 300k -pix_fmt yuv420p -an "$out/short_320p_h264.avi"
[ -s "$out/short_320p_mjpeg.avi" ] || ff -f lavfi -i smptebars=size=320x240:rate=25:duration=10 \
  -c:v mjpeg -q:v 31 -an "$out/short_320p_mjpeg.avi"
for name in 320p.mpg 320p.mp4 320p_mpeg4.avi 320p_h264.avi 320p_mjpeg.avi; do
  ext=${name##*.}
  fmt=$([ "$ext" = mpg ] && echo vob || echo "$ext")
  [ -s "$out/long_$name" ] || {
    # The program stream muxer complains of every looped GOP's buffer; the result plays.
    ff -loglevel fatal -stream_loop 719 -i "$out/short_$name" -c copy -f "$fmt" \
      "$out/long_$name.tmp"
    mv "$out/long_$name.tmp" "$out/long_$name"
  }
done
