#!/usr/bin/env bash
# Long-file benchmark media: 320x240, 25 fps, 10 s and a 2-hour equivalent of each (the short
# file looped 720 times without re-encoding, so that making it takes seconds): MPEG-2 program
# stream (indexed by a pass) and H.264 with B-frames in MP4 (indexed from its sample tables).
set -euo pipefail
out=${1:?usage: make_long_media.sh OUTDIR}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
src=testsrc2=size=320x240:rate=25:duration=10
[ -s "$out/short_320p.mpg" ] || ff -f lavfi -i "$src" -c:v mpeg2video -b:v 300k -bf 2 -g 12 \
  -an -f vob "$out/short_320p.mpg"
[ -s "$out/short_320p.mp4" ] || ff -f lavfi -i "$src" -c:v libx264 -preset veryfast -bf 2 \
  -g 50 -b:v 300k -pix_fmt yuv420p -an "$out/short_320p.mp4"
for ext in mpg mp4; do
  fmt=$([ "$ext" = mpg ] && echo vob || echo mp4)
  [ -s "$out/long_320p.$ext" ] || {
    # The program stream muxer complains of every looped GOP's buffer; the result plays.
    ff -loglevel fatal -stream_loop 719 -i "$out/short_320p.$ext" -c copy -f "$fmt" \
      "$out/long_320p.tmp.$ext"
    mv "$out/long_320p.tmp.$ext" "$out/long_320p.$ext"
  }
done
