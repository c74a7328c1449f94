#!/usr/bin/env bash
# Benchmark media: 720p H.264 (B-frames) in AVI and 576p MPEG-2 program stream, 10 s each.
set -euo pipefail
out=${1:?usage: make_bench_media.sh OUTDIR}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
[ -s "$out/h264_720p.avi" ] || ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
  -c:v libx264 -preset veryfast -bf 2 -g 60 -pix_fmt yuv420p -an "$out/h264_720p.avi"
[ -s "$out/mpeg2_576p.mpg" ] || ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 \
  -c:v mpeg2video -b:v 6M -bf 2 -g 12 -an -f vob "$out/mpeg2_576p.mpg"
# Sound for the audio reads: 60 s of stereo as PCM (passed through), AAC and MP2 (decoded).
snd="sine=frequency=440:sample_rate=44100:duration=60"
[ -s "$out/pcm16_stereo_60s.wav" ] || ff -f lavfi -i "$snd" -ac 2 -c:a pcm_s16le "$out/pcm16_stereo_60s.wav"
[ -s "$out/aac_stereo_60s.m4a" ] || ff -f lavfi -i "$snd" -ac 2 -c:a aac -b:a 128k "$out/aac_stereo_60s.m4a"
[ -s "$out/mp2_stereo_60s.mpg" ] || ff -f lavfi -i "$snd" -ac 2 -c:a mp2 -b:a 192k -f mpeg "$out/mp2_stereo_60s.mpg"
