#!/usr/bin/env bash
# The command line end to end on generated media: what each command prints, the page a page
# load gives against ffmpeg's own decode, --help everywhere, and every failure as exactly one
# line on stderr with a non-zero status.
#   cli_test.sh VKMULT MEDIA_DIR OUT_DIR   (VK_COMPONENT names the component)
set -uo pipefail
vkmult=${1:?}; media=${2:?}; out=${3:?}
mkdir -p "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_ok NAME PATTERN ARGS...: status 0, stdout matches the extended regex PATTERN.
expect_ok() {
  local name=$1 pattern=$2; shift 2
  local stdout
  stdout=$("$vkmult" "$@" 2>"$out/stderr") || { fail "$name: status $? ($(cat "$out/stderr"))"; return; }
  grep -Eq "$pattern" <<<"$stdout" || fail "$name: output does not match '$pattern': $stdout"
}

# expect_error NAME STATUS PATTERN ARGS...: that status, nothing useful claimed on stdout, and
# exactly one stderr line "vkmult: ..." matching PATTERN.
expect_error() {
  local name=$1 want=$2 pattern=$3; shift 3
  "$vkmult" "$@" >"$out/stdout" 2>"$out/stderr"
  local status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, wanted $want"
  [ "$(wc -l <"$out/stderr")" -eq 1 ] || fail "$name: stderr is not one line: $(cat "$out/stderr")"
  grep -Eq "^vkmult: .*$pattern" "$out/stderr" || fail "$name: stderr '$(cat "$out/stderr")' lacks '$pattern'"
}

# The frame ffmpeg decodes at index N, as raw RGB, and a PNG's pixels the same way.
ffmpeg_frame() { ffmpeg -v error -i "$1" -vf "select=eq(n\,$2)" -fps_mode passthrough -frames:v 1 -f rawvideo -pix_fmt rgb24 - | md5sum; }
png_pixels() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum; }

avi=$media/h264_bframes.avi     # 75 frames, 25 fps, no audio
mpg=$media/mpeg2_ps_open_gop.mpg  # 90 frames, 29.97 fps

# ---- success --------------------------------------------------------------------------
expect_ok "info text" $'frames +90' info "$mpg"
expect_ok "info text size" 'frame size +176x144, 24 bits per pixel' info "$mpg"
expect_ok "info without a file" 'format +MULTIMEDIA, id 67' info
json=$("$vkmult" info --json "$avi") || fail "info --json: status $?"
python3 - "$json" <<'PY' || fail "info --json: $json"
import json, sys
d = json.loads(sys.argv[1])
assert d["component"]["name"] == "MULTIMEDIA", d
assert d["format"]["id"] == 67
assert (d["frames"], d["pages"], d["width"], d["height"], d["bits_per_pixel"]) == (75, 75, 160, 120, 24), d
assert d["frame_time_100ns"] == 400000 and d["duration_ms"] == 3000, d
assert "audio" in d
PY

for page in 1 43 75; do
  expect_ok "page $page" "page $page \\(160x120, 40 ms\\) written" page "$avi" "$page" "$out/page.png"
  [ "$(png_pixels "$out/page.png")" = "$(ffmpeg_frame "$avi" $((page - 1)))" ] ||
    fail "page $page is not ffmpeg's frame $((page - 1))"
done
expect_ok "page 29.97 fps" 'page 90 \(176x144, 33 ms\)' page "$mpg" 90 "$out/page.png"
expect_ok "frame" 'frame 42 \(160x120\) written' frame "$avi" 42 "$out/frame.png"
[ "$(png_pixels "$out/frame.png")" = "$(ffmpeg_frame "$avi" 42)" ] || fail "frame 42 is not ffmpeg's"

expect_ok "probe several" "accepted" probe "$avi" "$mpg"
[ "$("$vkmult" probe "$avi" "$mpg" | wc -l)" -eq 2 ] || fail "probe: not one line per file"
"$vkmult" probe "$avi" "$media/audio_only_pcm16.wav" >"$out/probe" 2>&1
[ $? -eq 1 ] || fail "probe with a refused file: status 0"
grep -q "audio_only_pcm16.wav: refused" "$out/probe" || fail "probe: $(cat "$out/probe")"

for command in info page frame frames sheet probe; do
  "$vkmult" "$command" --help >"$out/help" 2>&1 || fail "$command --help: status $?"
  grep -q "Usage: vkmult $command" "$out/help" || fail "$command --help: $(head -2 "$out/help")"
done

# The progress bar shows on a terminal only (script gives the command one).
if command -v script >/dev/null; then
  script -qec "'$vkmult' frames '$avi' '$out/frames' --count 4" /dev/null >"$out/tty" 2>&1
  grep -q '\[#*\] 4/4 frames' "$out/tty" || fail "frames: no progress bar on a terminal"
fi
"$vkmult" frames "$avi" "$out/frames" --count 4 >/dev/null 2>"$out/stderr"
[ ! -s "$out/stderr" ] || fail "frames: progress written to a non-terminal stderr"

# ---- failures: one line, non-zero ------------------------------------------------------
expect_error "page missing file" 1 "no such file" page "$media/missing.avi" 1 "$out/x.png"
expect_error "page not a video" 1 "not a video" page "$media/not_media.avi" 1 "$out/x.png"
expect_error "page past the end" 1 "page 76 out of range.* 75 pages" page "$avi" 76 "$out/x.png"
expect_error "page 0" 1 "page 0 out of range" page "$avi" 0 "$out/x.png"
expect_error "page unwritable" 1 "cannot write" page "$avi" 1 "$out/no/such/dir/x.png"
expect_error "frame past the end" 1 "frame 75 out of range" frame "$avi" 75 "$out/x.png"
expect_error "frame unwritable" 1 "cannot write" frame "$avi" 1 "$out/no/such/dir/x.png"
expect_error "frame not a video" 1 "cannot open" frame "$media/not_media.avi" 0 "$out/x.png"
expect_error "info missing file" 1 "no such file" info "$media/missing.avi"
expect_error "frames past the end" 1 "out of range" frames "$avi" "$out/frames" --first 80
expect_error "sheet missing file" 1 "no such file" sheet "$media/missing.avi" "$out/x.png"
expect_error "bad component" 1 "cannot load" --component "$out/none.so" info
expect_error "missing argument" 2 "required" page "$avi"
expect_error "bad number" 2 "page" page "$avi" many "$out/x.png"
expect_error "unknown command" 2 "" dance
[ ! -e "$out/x.png" ] || fail "a failed command left $out/x.png"

# index goes on past a failed file: one line for it, naming it once, and status 1.
"$vkmult" index "$media/missing.avi" "$avi" >"$out/stdout" 2>"$out/stderr" && fail "index: status 0 with a missing file"
[ "$(grep -c "missing.avi" "$out/stderr")" -eq 1 ] || fail "index: stderr '$(cat "$out/stderr")'"
[ "$(grep -o "missing.avi" "$out/stderr" | wc -l)" -eq 1 ] || fail "index: the file is named more than once: $(cat "$out/stderr")"
grep -q "75 frames indexed" "$out/stdout" || fail "index: the good file was not indexed: $(cat "$out/stdout")"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
