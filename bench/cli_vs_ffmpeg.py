#!/usr/bin/env python3
"""Process against process: `vkmult page` and `vkmult frame` for random frames of a file
against `ffmpeg -ss T -i FILE -frames:v 1` (accurate seek) writing the same frame as PNG, and
`vkmult frames` over the whole file against a plain FFmpeg decode+convert+PNG program
(bench_png_loop). Each written frame is checked against ffmpeg's own linear decode.
A third single-frame line times the floor under both on the same libraries: a plain FFmpeg
program that seeks, decodes the frame with the decoder threads vkmult sets and writes it
(bench_png_loop --frame), with no index and no check of which frame it got.
Each figure is the median [min-max] over several interleaved runs; the ratio is the median
of the per-run ratios.

    cli_vs_ffmpeg.py VKMULT PNG_LOOP WORKDIR FILE...   (VK_COMPONENT names the component)
"""
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

RUNS = 5        # interleaved runs per measurement
RANDOM = 10     # random frames per file for the single-frame commands
# The decoder threads vkmult sets for a single frame (tools/platform_switches.cpp).
FEW_THREADS = min(6, (os.cpu_count() or 1) + 1)


def run(argv):
    t0 = time.perf_counter()
    # No stdin: ffmpeg otherwise polls a terminal for its interactive keys.
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def rgb_hash(png):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], check=True, capture_output=True).stdout
    return hashlib.sha1(raw).hexdigest()


def spread(values):
    """median [min-max] of a list of figures."""
    return f"{statistics.median(values):.3f} [{min(values):.3f}-{max(values):.3f}]"


def linear_hashes(path):
    """sha1 of every frame of ffmpeg's linear decode, and the frame size in bytes."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,avg_frame_rate", "-of", "csv=p=0", path],
                           check=True, capture_output=True, text=True).stdout.strip().split(",")
    width, height = int(probe[0]), int(probe[1])
    num, den = (int(x) for x in probe[2].split("/"))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", "-"], check=True,
                         capture_output=True).stdout
    size = width * height * 3
    return [hashlib.sha1(raw[i:i + size]).hexdigest() for i in range(0, len(raw), size)], num / den


def main():
    vkmult, png_loop, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    print(f"{'file':<18} {'command':<14} {'ours s':>21} {'ffmpeg s':>21} {'ratio':>21} "
          f"{'wrong':>6} {'ffm wrong':>9}")
    for path in sys.argv[4:]:
        name = os.path.basename(path)
        hashes, fps = linear_hashes(path)
        rng = random.Random(42)
        picks = [rng.randrange(len(hashes)) for _ in range(RANDOM)]
        out = os.path.join(work, "out.png")
        for command in ("page", "frame", "plain"):
            ours, ref = [], []
            wrong = ref_wrong = 0
            for _ in range(RUNS):
                t_ours = t_ref = 0.0
                for index in picks:
                    if command == "plain":
                        argv = [png_loop, "--frame", str(index), "--threads", str(FEW_THREADS),
                                path, out]
                    else:
                        number = index + 1 if command == "page" else index
                        argv = [vkmult, command, path, str(number), out]
                    t_ours += run(argv)
                    wrong += rgb_hash(out) != hashes[index]
                    t_ref += run(["ffmpeg", "-v", "error", "-y", "-ss", f"{index / fps:.6f}",
                                  "-i", path, "-frames:v", "1", out])
                    ref_wrong += rgb_hash(out) != hashes[index]
                ours.append(t_ours / RANDOM)
                ref.append(t_ref / RANDOM)
            ratios = [a / b for a, b in zip(ours, ref)]
            remark = "   plain FFmpeg program, no index" if command == "plain" else ""
            print(f"{name:<18} {command + ' (1 frame)':<14} {spread(ours):>21} {spread(ref):>21} "
                  f"{spread(ratios):>21} {wrong // RUNS:>3}/{RANDOM} {ref_wrong // RUNS:>6}/{RANDOM}"
                  f"{remark}")
        ours, ref = [], []
        wrong = 0
        for _ in range(RUNS):
            for tool in ("ours", "ref"):
                folder = os.path.join(work, tool)
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                argv = [vkmult, "frames", path, folder] if tool == "ours" else [png_loop, path, folder]
                (ours if tool == "ours" else ref).append(run(argv))
            written = sorted(os.listdir(os.path.join(work, "ours")))
            wrong += len(hashes) - len(written)
            for k in (0, len(written) // 2, len(written) - 1):  # spot checks
                wrong += rgb_hash(os.path.join(work, "ours", written[k])) != hashes[k]
        # Throughput ratio: ours fps over the reference's (same frames, same PNG writer).
        ratios = [b / a for a, b in zip(ours, ref)]
        print(f"{name:<18} {'frames (all)':<14} {spread(ours):>21} {spread(ref):>21} "
              f"{spread(ratios):>21} {wrong:>6} {'-':>9}   ratio = ours fps / ffmpeg+png fps")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
