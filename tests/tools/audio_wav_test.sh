#!/usr/bin/env bash
# vkmult audio end to end: the WAV's samples are ffmpeg's decode of the file (whole, and a
# piece from --start-ms for --duration-ms), and a file without sound is refused with one
# line and a non-zero status.
#   audio_wav_test.sh VKMULT MEDIA_DIR OUT_DIR
set -euo pipefail
vkmult=$1 media=$2 out=$3
mkdir -p "$out"
decode() { ffmpeg -v error -i "$1" -map 0:a:0 -f s16le -; }

"$vkmult" audio "$media/mjpeg_pcm16.avi" "$out/whole.wav" | grep -q '2000 ms of sound (44100 Hz, 16 bits, 2 channels)'
cmp <(decode "$out/whole.wav") <(decode "$media/mjpeg_pcm16.avi")

# 500 ms in, 700 ms long: 22050 and 30870 sample frames of 4 bytes.
"$vkmult" audio "$media/mjpeg_pcm16.avi" "$out/piece.wav" --start-ms 500 --duration-ms 700 >/dev/null
cmp <(decode "$out/piece.wav") <(decode "$media/mjpeg_pcm16.avi" | tail -c +88201 | head -c 123480)

# 8-bit sound stays 8-bit.
"$vkmult" audio "$media/mpeg4_bframes_pcm8.avi" "$out/u8.wav" | grep -q '8 bits, 1 channel)'
cmp <(ffmpeg -v error -i "$out/u8.wav" -f u8 -) <(ffmpeg -v error -i "$media/mpeg4_bframes_pcm8.avi" -map 0:a:0 -f u8 -)

set +e
message=$("$vkmult" audio "$media/h264_bframes.avi" "$out/none.wav" 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -ne 0 ] || { echo "a file without sound was accepted"; exit 1; }
[ "$message" = "vkmult: $media/h264_bframes.avi has no sound track" ] || { echo "message: $message"; exit 1; }
[ ! -e "$out/none.wav" ] || { echo "a WAV was left for a file without sound"; exit 1; }
echo "vkmult audio ok"
