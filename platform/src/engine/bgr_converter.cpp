#include "engine/bgr_converter.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

namespace vkp::engine {

namespace {

// The caller owns the buffer; the reference only lends it to swscale for one picture.
void KeepBuffer(void*, uint8_t*) {}

// Empties the target frame (and drops its borrowed buffer) when a conversion ends.
struct FrameUnref {
  AVFrame* frame;
  ~FrameUnref() { av_frame_unref(frame); }
};

}  // namespace

// Bicubic like the ffmpeg tool; at equal sizes the flag does not change the bytes.
SwsPtr BgrConverter::CreateContext(const AVFrame* frame) const {
  SwsPtr sws(sws_alloc_context());
  if (!sws) return nullptr;
  SwsContext* c = sws.get();
  if (av_opt_set_int(c, "srcw", frame->width, 0) < 0 ||
      av_opt_set_int(c, "srch", frame->height, 0) < 0 ||
      av_opt_set_int(c, "src_format", frame->format, 0) < 0 ||
      av_opt_set_int(c, "dstw", width_, 0) < 0 || av_opt_set_int(c, "dsth", height_, 0) < 0 ||
      av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
      av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) < 0 ||
      av_opt_set_int(c, "threads", threads_, 0) < 0 || sws_init_context(c, nullptr, nullptr) < 0)
    return nullptr;
  return sws;
}

bool BgrConverter::Convert(const AVFrame* frame, uint8_t* buffer) {
  if (!sws_ || frame->width != srcWidth_ || frame->height != srcHeight_ ||
      frame->format != srcFormat_) {
    sws_ = CreateContext(frame);
    if (!sws_) return false;
    srcWidth_ = frame->width;
    srcHeight_ = frame->height;
    srcFormat_ = frame->format;
    colorspace_ = range_ = -1;
  }
  if (frame->colorspace != colorspace_ || frame->color_range != range_) {
    int* invTable = nullptr;
    int* table = nullptr;
    int srcFull = 0, dstFull = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(sws_.get(), &invTable, &srcFull, &table, &dstFull, &brightness,
                             &contrast, &saturation);
    // Unknown matrices fall back to BT.601 inside sws_getCoefficients; an unspecified range
    // keeps swscale's own choice (full for yuvj formats, limited otherwise).
    const int* coefficients = sws_getCoefficients(frame->colorspace);
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
      srcFull = frame->color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(sws_.get(), coefficients, srcFull, coefficients, dstFull, brightness,
                             contrast, saturation);
    colorspace_ = frame->colorspace;
    range_ = frame->color_range;
  }
  if (!target_) target_.reset(av_frame_alloc());
  if (!target_) return false;
  AVFrame* dst = target_.get();
  FrameUnref emptied{dst};
  const size_t size = static_cast<size_t>(stride_) * static_cast<size_t>(height_);
  dst->buf[0] = av_buffer_create(buffer, size, KeepBuffer, nullptr, 0);
  if (!dst->buf[0]) return false;
  dst->width = width_;
  dst->height = height_;
  dst->format = AV_PIX_FMT_BGR24;
  // Bottom-up rows: start at the last row and walk upwards with a negative stride.
  dst->data[0] = buffer + static_cast<size_t>(stride_) * (height_ - 1);
  dst->linesize[0] = -static_cast<int>(stride_);
  // The frame interface is the one swscale spreads over its slice threads.
  if (sws_scale_frame(sws_.get(), dst, frame) < 0) return false;
  // Row padding is not picture: keep it zero so that buffers compare byte for byte.
  const size_t used = static_cast<size_t>(width_) * 3;
  if (used < stride_)
    for (int y = 0; y < height_; ++y)
      std::memset(buffer + static_cast<size_t>(y) * stride_ + used, 0, stride_ - used);
  return true;
}

}  // namespace vkp::engine
