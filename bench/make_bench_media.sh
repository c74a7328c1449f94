#!/usr/bin/env bash
# Benchmark media, 10 s each: 720p H.264 (B-frames) in AVI and 576p MPEG-2 program stream;
# for the matrix also 480p MJPEG AVI, 720p and 1080p H.264 MP4 and 288p MPEG-1 system.
set -euo pipefail
out=${1:?usage: make_bench_media.sh OUTDIR}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
[ -s "$out/h264_720p.avi" ] || ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
  -c:v libx264 -preset veryfast -bf 2 -g 60 -pix_fmt yuv420p -an "$out/h264_720p.avi"
[ -s "$out/mpeg2_576p.mpg" ] || ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 \
  -c:v mpeg2video -b:v 6M -bf 2 -g 12 -an -f vob "$out/mpeg2_576p.mpg"
[ -s "$out/mjpeg_480p.avi" ] || ff -f lavfi -i testsrc2=size=640x480:rate=30:duration=10 \
  -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -an "$out/mjpeg_480p.avi"
[ -s "$out/h264_720p.mp4" ] || ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
  -c:v libx264 -preset veryfast -bf 2 -g 60 -pix_fmt yuv420p -an "$out/h264_720p.mp4"
[ -s "$out/mpeg1_288p.mpg" ] || ff -f lavfi -i testsrc2=size=352x288:rate=25:duration=10 \
  -c:v mpeg1video -b:v 1500k -bf 2 -g 15 -an -f mpeg "$out/mpeg1_288p.mpg"
[ -s "$out/h264_1080p.mp4" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 \
  -c:v libx264 -preset veryfast -bf 2 -g 60 -pix_fmt yuv420p -an "$out/h264_1080p.mp4"
# Sound for the audio reads: 60 s of stereo as PCM (passed through), AAC and MP2 (decoded).
snd="sine=frequency=440:sample_rate=44100:duration=60"
[ -s "$out/pcm16_stereo_60s.wav" ] || ff -f lavfi -i "$snd" -ac 2 -c:a pcm_s16le "$out/pcm16_stereo_60s.wav"
[ -s "$out/aac_stereo_60s.m4a" ] || ff -f lavfi -i "$snd" -ac 2 -c:a aac -b:a 128k "$out/aac_stereo_60s.m4a"
[ -s "$out/mp2_stereo_60s.mpg" ] || ff -f lavfi -i "$snd" -ac 2 -c:a mp2 -b:a 192k -f mpeg "$out/mp2_stereo_60s.mpg"
