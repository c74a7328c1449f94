// Converts decoded pictures to the delivered layout (B,G,R bytes, rows padded to 4 bytes,
// bottom row first) straight into the caller's buffer, honouring each frame's own colour
// matrix and range tags the way the ffmpeg tool's scale filter does. Untagged YUV is taken
// as BT.601 (swscale's default), full-range "yuvj" formats as full range.
// Ownership: owns its swscale context, reused across frames. Threading: one thread at a time
// calls it; with `threads` other than 1 swscale itself splits each picture into slices on its
// own worker threads (0: as many as there are CPUs), which gives the same bytes.
#pragma once

#include <cstdint>

#include "engine/ffmpeg_ptr.h"

namespace vkp::engine {

class BgrConverter {
 public:
  BgrConverter(int width, int height, uint32_t stride, int threads = 1)
      : width_(width), height_(height), stride_(stride), threads_(threads) {}

  // Writes stride * height bytes to `buffer`; a frame of another size is scaled to fit.
  // False when swscale cannot handle the frame's format.
  bool Convert(const AVFrame* frame, uint8_t* buffer);

 private:
  SwsPtr CreateContext(const AVFrame* frame) const;

  int width_, height_;
  uint32_t stride_;
  int threads_;
  SwsPtr sws_;
  FramePtr target_;  // describes the caller's buffer to swscale, emptied after each picture
  // Source properties the context was set up for; a change rebuilds or re-tags it.
  int srcWidth_ = 0, srcHeight_ = 0;
  int srcFormat_ = AV_PIX_FMT_NONE;
  int colorspace_ = -1, range_ = -1;
};

}  // namespace vkp::engine
