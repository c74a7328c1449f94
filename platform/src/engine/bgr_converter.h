// Converts decoded pictures to the delivered layout (B,G,R bytes, rows padded to 4 bytes,
// bottom row first) into the caller's buffer, honouring each frame's own colour matrix and
// range tags the way the ffmpeg tool's scale filter does. Untagged YUV is taken as BT.601
// (swscale's default), full-range "yuvj" formats as full range.
//
// Memory: swscale's SIMD writers work in blocks of pixels. When a row's width is not a whole
// number of blocks they write past the row (into the next row's start, and past the last
// row's end: a heap overflow in a buffer of exactly stride * height bytes) or leave the last
// pixels unwritten. Pictures whose width is a multiple of kDirectWidthMultiple fill their
// rows exactly and are converted straight into the caller's buffer; any other width is
// converted into a padded scratch buffer owned here and copied out row by row. Either way
// exactly stride * height bytes of the caller's buffer are written and nothing around it.
//
// Ownership: owns its swscale context and scratch buffer, reused across frames. Threading:
// one thread at a time calls it; with `threads` other than 1 swscale itself splits each
// picture into slices on its own worker threads (0: as many as there are CPUs), which gives
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/ffmpeg_ptr.h"

namespace vkp::engine {

class BgrConverter {
 public:
  // Widths that are a multiple of this fill whole SIMD blocks (checked for every pixel format
  // the platform decodes to, scaled or not, single- and slice-threaded).
  static constexpr int kDirectWidthMultiple = 16;
  // Bytes of slack after each scratch row and after the scratch buffer: more than the
  // widest overshoot seen (24 bytes).
  static constexpr size_t kScratchSlack = 64;

  BgrConverter(int width, int height, uint32_t stride, int threads = 1)
      : width_(width), height_(height), stride_(stride), threads_(threads) {}

  // Writes stride * height bytes to `buffer`; a frame of another size is scaled to fit.
  // False when swscale cannot handle the frame's format, or out of memory.
  bool Convert(const AVFrame* frame, uint8_t* buffer);
  // Slice threads for the conversions from now on (see the class comment).
  void SetThreads(int threads);
  int Threads() const { return threads_; }

 private:
  struct AvFree {
    void operator()(uint8_t* p) const { av_free(p); }
  };

  SwsPtr CreateContext(const AVFrame* frame) const;
  bool SetUpContext(const AVFrame* frame);
  // Converts into `rows` (first row at `rows`, `linesize` bytes apart, may be negative).
  bool Scale(const AVFrame* frame, uint8_t* rows, int linesize, uint8_t* block, size_t size);
  bool ConvertThroughScratch(const AVFrame* frame, uint8_t* buffer);

  int width_, height_;
  uint32_t stride_;
  int threads_;
  SwsPtr sws_;
  FramePtr target_;  // describes the destination to swscale, emptied after each picture
  std::unique_ptr<uint8_t, AvFree> scratch_;  // top-down padded rows, for other widths
  int scratchLinesize_ = 0;
  // Source properties the context was set up for; a change rebuilds or re-tags it.
  int srcWidth_ = 0, srcHeight_ = 0;
  int srcFormat_ = AV_PIX_FMT_NONE;
  int colorspace_ = -1, range_ = -1;
};

}  // namespace vkp::engine
