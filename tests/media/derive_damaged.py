#!/usr/bin/env python3
"""Makes the damaged copies of generated media that several test programs open, each next to
its source, so that every program finds them whatever order the tests run in and no test
rewrites a file another may be reading. Each edit names the fault it shows.

  derive_damaged.py MEDIA_DIR
"""
import os
import struct
import sys


def put_le32(b, at, value):
    b[at:at + 4] = struct.pack('<I', value)


def find(b, tag):
    at = b.find(tag)
    if at < 0:
        raise SystemExit(f'no {tag!r} in the source file')
    return at


def rename_idx1(b):  # the AVI index chunk is no longer recognised
    at = find(b, b'idx1')
    b[at:at + 4] = b'xxxx'


def oversize_idx1(b):  # the index chunk's size reaches far past the file
    put_le32(b, find(b, b'idx1') + 4, 0x7FFFFFF0)


def zero_sps(b):  # H.264 parameter sets of the MP4 decoder configuration zeroed
    sps = find(b, b'avcC') + 4 + 8  # box type, 5 header bytes, SPS count, 16-bit length
    b[sps + 4:sps + 10] = bytes(6)


def zero_first_idr(b):  # the first keyframe's slice data zeroed, its parameter sets kept
    chunk = find(b, b'movi') + 4
    if b[chunk:chunk + 4] != b'00dc':
        raise SystemExit('the first chunk is not a video chunk')
    size = struct.unpack_from('<I', b, chunk + 4)[0]
    data = chunk + 8
    idr = 0
    while idr + 4 < size and not (b[data + idr:data + idr + 3] == b'\0\0\1' and
                                  (b[data + idr + 3] & 0x1F) == 5):
        idr += 1
    if idr + 4 >= size:
        raise SystemExit('no IDR slice in the first chunk')
    b[data + idr + 4:data + size] = bytes(size - idr - 4)


def scale_max(b):  # stream header dwScale = 2^32-1, dwRate = 1
    vids = find(b, b'vids')
    put_le32(b, vids + 20, 0xFFFFFFFF)
    put_le32(b, vids + 24, 1)


COPIES = [
    ('mjpeg_pcm16.avi', 'mjpeg_pcm16_idx1_renamed.avi', rename_idx1),
    ('mjpeg_pcm16.avi', 'mjpeg_pcm16_idx1_bad_size.avi', oversize_idx1),
    ('mpeg4_bframes_pcm8.avi', 'mpeg4_bframes_pcm8_idx1_renamed.avi', rename_idx1),
    ('h264_bframes.avi', 'h264_bframes_idx1_bad_size.avi', oversize_idx1),
    ('h264_aac.mp4', 'h264_aac_zeroed_sps.mp4', zero_sps),
    ('h264_bframes.avi', 'h264_bframes_first_idr_zeroed.avi', zero_first_idr),
    ('mjpeg_440_frames.avi', 'mjpeg_440_frames_scale_max.avi', scale_max),
]


def main():
    out = sys.argv[1]
    for source, name, edit in COPIES:
        path = os.path.join(out, name)
        if os.path.getsize(os.path.join(out, source)) and os.path.exists(path):
            continue
        with open(os.path.join(out, source), 'rb') as f:
            b = bytearray(f.read())
        edit(b)
        with open(path + '.tmp', 'wb') as f:
            f.write(b)
        os.replace(path + '.tmp', path)


if __name__ == '__main__':
    main()
