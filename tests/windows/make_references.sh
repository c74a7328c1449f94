#!/usr/bin/env bash
# Beside the generated test media in $1: the uncompressed RGB AVI the Windows checks add, and
# ffmpeg's decode of every video file they read (NAME.rgb, R,G,B rows top row first, every
# decoded picture; NAME.info, "width height frames" with ffprobe's frame count), and of the
# sound of every PCM file they read (NAME.pcm, raw u8 or s16le as the file holds it). Wine
# cannot run the Linux ffmpeg, so the references are made here, before Wine starts.
set -euo pipefail
out=${1:?usage: make_references.sh MEDIA_DIR}
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# AVI, uncompressed bottom-up BGR (BI_RGB), 25 fps, 50 frames: must come through bit-exact.
if [ ! -s "$out/rgb24_uncompressed.avi" ]; then
  ff -f lavfi -i "testsrc2=size=160x120:rate=25:duration=2" -c:v rawvideo -pix_fmt bgr24 -an \
    "$out/rgb24_uncompressed.tmp.avi"
  mv "$out/rgb24_uncompressed.tmp.avi" "$out/rgb24_uncompressed.avi"
fi

for name in mjpeg_pcm16.avi mpeg4_bframes_pcm8.avi rgb24_uncompressed.avi \
            mpeg1_system_mp2.mpg mpeg2_ps_open_gop.mpg; do
  file="$out/$name"
  [ -s "$file.info" ] && [ -s "$file.rgb" ] && continue
  probe() { ffprobe -v error -select_streams v:0 -of default=noprint_wrappers=1:nokey=1 "$@" "$file"; }
  size=$(probe -show_entries stream=width,height | tr '\n' ' ')
  frames=$(probe -count_frames -show_entries stream=nb_read_frames)
  ff -i "$file" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 "$file.rgb"
  echo "$size$frames" > "$file.info"
done

for name in mjpeg_pcm16.avi mpeg4_bframes_pcm8.avi mjpeg_pcm8_mono_8k_chunks_over_a_second.avi; do
  file="$out/$name"
  [ -s "$file.pcm" ] && continue
  codec=$(ffprobe -v error -select_streams a:0 -of default=noprint_wrappers=1:nokey=1 \
    -show_entries stream=codec_name "$file")
  sample_format=s16le
  [ "$codec" = pcm_u8 ] && sample_format=u8
  ff -i "$file" -map 0:a:0 -f "$sample_format" "$file.pcm.tmp"
  mv "$file.pcm.tmp" "$file.pcm"
done
echo "references ready in $out"
