#!/usr/bin/env bash
# The main job on a sample the project makes: load the component through the core, show
# what it registers, and extract frames of a short video as PNG images and a contact sheet.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
"$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
out=$build/demo
mkdir -p "$out"
sample=$out/sample.avi
[ -s "$sample" ] || ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
  -c:v mpeg4 -bf 2 -q:v 4 -c:a pcm_s16le "$sample"
"$build/tools/vkmult" info "$sample"
"$build/tools/vkmult" frame "$sample" 42 "$out/frame42.png"
# The same frame as page 43, loaded the way an application loads an image page.
"$build/tools/vkmult" page "$sample" 43 "$out/page43.png"
"$build/tools/vkmult" sheet "$sample" "$out/sheet.png"
echo "frames written to $out"
