// The video files the Windows checks read, how closely each must match ffmpeg's decode, and
// the check that an image is a given frame of one of them (shared by the frame and page areas).
#pragma once

#include <cstdint>
#include <string>

#include "reference.h"
#include "session.h"

namespace wintest {

enum class Kind { kAvi, kMpeg };

struct VideoFile {
  const char* name;
  Kind kind;
  Tolerance tolerance;
  // How many frames after the target a seek may land (0: exactly on it).
  uint64_t seekLateness;
};

// AVI times its chunks by their index, which is decode order. In this MPEG-4 file (GOP 10,
// two B-frames) a keyframe chunk holds an I-frame shown two frames later, and the B-frames
// shown between cannot be decoded from it. After a seek, Wine's GStreamer decoder (frame
// threads, no timestamps in AVI to reorder by) lands on the target or one or two frames
// after it, differently from run to run and more often on few cores; sequential frames and
// steps are exact. Seeks in it are checked to give a true frame of the file, never an
// earlier one, at most two late, and none nearer the end than that.
inline constexpr uint64_t kChunkTimedBFrameLateness = 2;

inline constexpr VideoFile kVideoFiles[] = {
    {"mjpeg_pcm16.avi", Kind::kAvi, kColourConversion, 0},
    {"mpeg4_bframes_pcm8.avi", Kind::kAvi, kColourConversion, kChunkTimedBFrameLateness},
    {"rgb24_uncompressed.avi", Kind::kAvi, kExact, 0},
    {"mpeg1_system_mp2.mpg", Kind::kMpeg, kColourConversion, 0},
    {"mpeg2_ps_open_gop.mpg", Kind::kMpeg, kColourConversion, 0},
};

// Whether `image` is frame `index` of `video`, or one of the `lateness` frames after it;
// prints a FAIL line naming `what` when it is not.
bool ImageIsFrame(VkImageHandle image, const VideoFile& video, const Reference& reference,
                  uint64_t index, uint64_t lateness, const std::string& what);

// Fetches frame `index` through the multimedia API and checks it as ImageIsFrame does.
bool FetchedFrameIs(const MultFile& file, const VideoFile& video, const Reference& reference,
                    uint64_t index, uint64_t lateness = 0);

}  // namespace wintest
