#!/usr/bin/env bash
# Makes the small media files the end-to-end tests open, with the ffmpeg tool, into $1.
# Each name says what the file proves. Re-running skips files that already exist.
set -euo pipefail
out=${1:?usage: make_test_media.sh OUTDIR}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# Encoders run at a fixed thread count (override: threads=N make ...), so that the files are the
# same on every machine: slice and frame threading change the bytes, hence the mux.
make() {  # make NAME ffmpeg-args...
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  ff "$@" -threads "${threads:-1}" "$out/$name.tmp.${name##*.}"
  mv "$out/$name.tmp.${name##*.}" "$out/$name"
}
vid="testsrc2=size=160x120:rate=25"
vid30="testsrc2=size=176x144:rate=30000/1001"
aud="sine=frequency=440:sample_rate=44100"

# AVI, intra-only MJPEG (full-range yuvj) with 16-bit PCM: 50 frames.
make mjpeg_pcm16.avi -f lavfi -i "$vid:duration=2" -f lavfi -i "$aud:duration=2" \
  -c:v mjpeg -q:v 3 -c:a pcm_s16le -ac 2 -shortest
# AVI, H.264 with B-frames and no real timestamps: 75 frames, GOP 12.
make h264_bframes.avi -f lavfi -i "$vid:duration=3" -c:v libx264 -preset veryfast \
  -bf 2 -g 12 -keyint_min 12 -sc_threshold 0 -pix_fmt yuv420p -an
# AVI, MPEG-4 Part 2 with B-frames and 8-bit PCM: 60 frames.
make mpeg4_bframes_pcm8.avi -f lavfi -i "$vid:duration=2.4" -f lavfi -i "sine=frequency=300:sample_rate=22050:duration=2.4" \
  -c:v mpeg4 -bf 2 -g 10 -q:v 4 -c:a pcm_u8 -ac 1 -shortest
# MPEG-1 system stream: mpeg1video + MP2, 29.97 fps, 60 frames.
# Every PES carries its PTS with the encoder's slices at 16 threads (FFmpeg's automatic count
# on 15 cores and more).
threads=16 make mpeg1_system_mp2.mpg -f lavfi -i "$vid30:duration=2.002" -f lavfi -i "$aud:duration=2" \
  -c:v mpeg1video -b:v 800k -bf 2 -g 15 -c:a mp2 -b:a 128k -f mpeg
# The same at 1 thread: the muxer leaves a video PES without a PTS, so pictures are numbered by
# count from the first keyframe's decode time, a frame before it is shown; the sound must still
# line up with the first picture shown.
make mpeg1_system_mp2_video_pes_without_pts.mpg -f lavfi -i "$vid30:duration=2.002" \
  -f lavfi -i "$aud:duration=2" -c:v mpeg1video -b:v 800k -bf 2 -g 15 -c:a mp2 -b:a 128k -f mpeg
# MPEG-2 program stream with open GOPs and B-frames, 29.97 fps, 90 frames.
make mpeg2_ps_open_gop.mpg -f lavfi -i "$vid30:duration=3.003" -f lavfi -i "$aud:duration=3" \
  -c:v mpeg2video -b:v 1M -bf 2 -g 15 -flags -cgop -c:a mp2 -b:a 128k -f vob
# MPEG-2 program stream at DVD size and rate, 25 fps, 100 frames (~2.9 MB): every picture spans
# several PES packets, so the one holding a keyframe's start opens with the previous picture's
# tail; and the muxer leaves a PES without a PTS, so frames are numbered by count (at 16 encoder
# threads; at 1 every PES has one).
threads=16 make mpeg2_ps_576p_pictures_span_pes.mpg -f lavfi -i "testsrc2=size=720x576:rate=25:duration=4" \
  -c:v mpeg2video -b:v 6M -bf 2 -g 12 -an -f vob
# Random access leaving pictures before the target undecoded, 50 frames each at odd widths:
# MPEG-2 program stream with closed GOPs; MPEG-2 in AVI (no presentation times, numbered by
# count); H.264 in MP4 with a B-pyramid of three B-frames; HEVC and MPEG-4 Part 2 in MP4.
make mpeg2_ps_closed_gop_318x238.mpg -f lavfi -i "testsrc2=size=318x238:rate=25:duration=2" \
  -c:v mpeg2video -b:v 1M -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000 -an -f vob
make mpeg2_bframes_330x180.avi -f lavfi -i "testsrc2=size=330x180:rate=25:duration=2" \
  -c:v mpeg2video -b:v 1M -bf 2 -g 12 -an
make h264_bpyramid_318x238.mp4 -f lavfi -i "testsrc2=size=318x238:rate=25:duration=2" \
  -c:v libx264 -preset veryfast -bf 3 -b_strategy 0 -x264-params b-pyramid=normal -g 25 \
  -pix_fmt yuv420p -an
make hevc_bframes_426x240.mp4 -f lavfi -i "testsrc2=size=426x240:rate=25:duration=2" \
  -c:v libx265 -preset ultrafast -x265-params bframes=3:b-pyramid=1:keyint=25:frame-threads=1:pools=1:log-level=error \
  -pix_fmt yuv420p -an
make mpeg4_bframes_318x238.mp4 -f lavfi -i "testsrc2=size=318x238:rate=25:duration=2" \
  -c:v mpeg4 -bf 2 -g 12 -q:v 4 -an
# AVI, MJPEG wider than the core's images can be (32800 pixels): the frame image cannot be made.
make too_wide_for_an_image.avi -f lavfi -i "color=black:size=32800x16:rate=25:duration=0.08" \
  -c:v mjpeg -pix_fmt yuvj420p -an
# MP4, H.264 + AAC, 25 fps, 50 frames.
make h264_aac.mp4 -f lavfi -i "$vid:duration=2" -f lavfi -i "$aud:duration=2" \
  -c:v libx264 -preset veryfast -bf 2 -g 25 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest
# MP4 audio only, AAC without noise substitution (whose noise differs after any restart), 2 s.
make aac_no_pns.m4a -f lavfi -i "$aud:duration=2" -c:a aac -b:a 96k -aac_pns 0
# Matroska, MPEG-4 video only, 25 fps, 40 frames.
make mpeg4_video_only.mkv -f lavfi -i "$vid:duration=1.6" -c:v mpeg4 -q:v 4 -an -fflags +bitexact
# WAV, 16-bit PCM stereo, 1.5 s, no video.
make audio_only_pcm16.wav -f lavfi -i "$aud:duration=1.5" -c:a pcm_s16le -ac 2
# WAV, four tones in quad order (not the standard 4-channel layout), 0.5 s: channels kept in
# place, as 16-bit PCM (copied as it is) and 24-bit (converted).
quad=(-f lavfi -i "sine=frequency=440:duration=0.5" -f lavfi -i "sine=frequency=660:duration=0.5"
      -f lavfi -i "sine=frequency=880:duration=0.5" -f lavfi -i "sine=frequency=1100:duration=0.5"
      -filter_complex "[0][1][2][3]join=inputs=4:channel_layout=quad")
make audio_only_quad_pcm16.wav "${quad[@]}" -c:a pcm_s16le
make audio_only_quad_pcm24.wav "${quad[@]}" -c:a pcm_s24le
# AVI holding a video stream no decoder knows (fourcc rewritten): accepted by container.
if [ ! -s "$out/unknown_codec.avi" ]; then
  ff -f lavfi -i "$vid:duration=0.4" -c:v mjpeg -an "$out/unknown_codec.tmp.avi"
  python3 - "$out/unknown_codec.tmp.avi" <<'PY'
import sys
p = sys.argv[1]; b = bytearray(open(p, 'rb').read())
for tag in (b'MJPG', b'mjpg'):
    i = b.find(tag)
    while i >= 0:
        b[i:i+4] = b'ZZZZ'; i = b.find(tag, i + 4)
open(p, 'wb').write(b)
PY
  mv "$out/unknown_codec.tmp.avi" "$out/unknown_codec.avi"
fi
# AVI, MJPEG with 8-bit mono PCM at 8 kHz in chunks of 2.5 s (20000 bytes, each delivered
# as one sample): one sample's overflow exceeds the one second (8000 bytes) a reader keeps
# aside. 5 s, two chunks.
make mjpeg_pcm8_mono_8k_chunks_over_a_second.avi -f lavfi -i "$vid:duration=5" \
  -f lavfi -i "sine=frequency=500:sample_rate=8000:duration=5:samples_per_frame=20000" \
  -c:v mjpeg -q:v 5 -c:a pcm_u8 -ac 1 -shortest
# AVI, small MJPEG of 440 frames: the source of a copy whose stream header timing overflows.
make mjpeg_440_frames.avi -f lavfi -i "testsrc2=size=32x32:rate=25:duration=17.6" -c:v mjpeg -q:v 8
# Sound that outlasts the picture by far (1 s of MJPEG, 12.345625 s of 8 kHz PCM) and sound that
# ends well before it (4 s of MJPEG, 0.75 s of PCM; 3 s of H.264, 2.5 s of AAC): the sound's own
# length, measured past or before the media's end.
make sound_outlasts_picture_mjpeg_1s_pcm16_12s.avi -f lavfi -i "$vid:duration=1" \
  -f lavfi -i "sine=frequency=500:sample_rate=8000:duration=12.345625" -c:v mjpeg -q:v 8 \
  -c:a pcm_s16le -ac 1
make sound_ends_before_picture_mjpeg_4s_pcm16_750ms.avi -f lavfi -i "$vid:duration=4" \
  -f lavfi -i "$aud:duration=0.75" -c:v mjpeg -q:v 8 -c:a pcm_s16le -ac 2
make sound_ends_before_picture_h264_3s_aac_2500ms.mp4 -f lavfi -i "$vid:duration=3" \
  -f lavfi -i "$aud:duration=2.5" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k
# Damaged copies of the files above (an unusable AVI index, zeroed parameter sets or keyframe,
# extreme header timing), made once here for every test program that opens them.
python3 "$(dirname "$0")/derive_damaged.py" "$out"
# Not media at all.
[ -s "$out/not_media.avi" ] || printf 'This is a text file, not a video.\n%.0s' {1..64} > "$out/not_media.avi"
echo "test media ready in $out"
