#!/usr/bin/env bash
# vkmult info names where the frame index came from, as text and in --json: the container's
# own index (AVI idx1, MP4 sample tables), a pass over the file, the index cache that pass
# filled (the next process), a pass again when the cache is off, unknown without video.
#   index_source_test.sh VKMULT MEDIA_DIR OUT_DIR
set -euo pipefail
vkmult=$1 media=$2 out=$3
rm -rf "$out"
mkdir -p "$out/cache"
export VK_INDEX_CACHE="$out/cache"
# A program stream of our own, so that no earlier test has stored its index. A pass only
# stores the index of a file that has not changed for two seconds (a rewrite within one time
# stamp must not be read with the old index).
cp "$media/mpeg2_ps_open_gop.mpg" "$out/ps.mpg"
sleep 2.2

expect() {  # FILE SOURCE [NAME=VALUE...]: vkmult info --json FILE says SOURCE
  local file=$1 want=$2 got
  shift 2
  got=$(env "$@" "$vkmult" info --json "$file" |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["index_source"])')
  [ "$got" = "$want" ] || { echo "$file: index source $got, expected $want"; exit 1; }
}
expect "$media/mjpeg_pcm16.avi" container
expect "$media/h264_aac.mp4" container
expect "$out/ps.mpg" pass
expect "$out/ps.mpg" cache
expect "$out/ps.mpg" pass VK_INDEX_CACHE=0
expect "$media/audio_only_pcm16.wav" unknown
# The text form says the same.
"$vkmult" info "$out/ps.mpg" | grep -qx 'index       from the index cache (kept by an earlier open)' ||
  { echo "text form lacks the index source"; exit 1; }
echo "vkmult index source ok"
