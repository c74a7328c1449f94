#!/usr/bin/env bash
# vkmult info's sound duration against ffmpeg's own decode of the sound (its sample count) and,
# where the container states one, ffprobe's stream duration: for sound as long as the picture,
# longer, shorter, and without a picture; in text and in --json.
#   audio_duration_test.sh VKMULT MEDIA_DIR
set -uo pipefail
vkmult=${1:?}; media=${2:?}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The decoded sound's length in ms, rounded to the nearest, as vkmult rounds it.
decoded_ms() {
  local f=$1 rate channels bytes
  IFS=, read -r rate channels < <(ffprobe -v error -select_streams a:0 \
    -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
  bytes=$(ffmpeg -v error -i "$f" -map 0:a:0 -f s16le - | wc -c)
  echo $(( (bytes / (2 * channels) * 1000 + rate / 2) / rate ))
}

# check FILE TOLERANCE_MS: audio.duration_ms equals the decoded length within TOLERANCE_MS
# (0 for PCM, whose seeks are exact to the sample), and ffprobe's stream duration, when it
# states one, within one codec frame (the container may leave the decoder's padding out).
check() {
  local name=$1 tolerance=$2 f=$media/$1 json got want probed
  json=$("$vkmult" info --json "$f" 2>&1) || { fail "$name: info failed: $json"; return; }
  got=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["audio"]["duration_ms"])' \
    "$json") || { fail "$name: no audio.duration_ms in $json"; return; }
  want=$(decoded_ms "$f")
  [ $(( got > want ? got - want : want - got )) -le "$tolerance" ] ||
    fail "$name: sound lasts $got ms, ffmpeg decodes $want ms"
  probed=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$f")
  if [[ $probed =~ ^[0-9.]+$ ]]; then
    python3 -c 'import sys; sys.exit(abs(float(sys.argv[1]) * 1000 - int(sys.argv[2])) > 30)' \
      "$probed" "$got" || fail "$name: sound lasts $got ms, ffprobe says $probed s"
  fi
  "$vkmult" info "$f" | grep -Eq "^audio +.*, $got ms$" || fail "$name: text output lacks '$got ms'"
}

check mjpeg_pcm16.avi 0                                    # as long as the picture
check h264_aac.mp4 1
check sound_outlasts_picture_mjpeg_1s_pcm16_12s.avi 0      # 11 s past the picture's end
check sound_ends_before_picture_mjpeg_4s_pcm16_750ms.avi 0 # ends 3.25 s before it
check sound_ends_before_picture_h264_3s_aac_2500ms.mp4 1
check audio_only_pcm16.wav 0                               # no picture
check aac_no_pns.m4a 1

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
