#include "engine/bgr_converter.h"

#include <cstring>

namespace vkp::engine {

bool BgrConverter::Convert(const AVFrame* frame, uint8_t* buffer) {
  if (!sws_ || frame->width != srcWidth_ || frame->height != srcHeight_ ||
      frame->format != srcFormat_) {
    // Bicubic like the ffmpeg tool; at equal sizes the flag does not change the bytes.
    sws_.reset(sws_getContext(frame->width, frame->height,
                              static_cast<AVPixelFormat>(frame->format), width_, height_,
                              AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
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
  // Bottom-up rows: start at the last row and walk upwards with a negative stride.
  uint8_t* dst[4] = {buffer + static_cast<size_t>(stride_) * (height_ - 1), nullptr, nullptr,
                     nullptr};
  int dstStride[4] = {-static_cast<int>(stride_), 0, 0, 0};
  if (sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride) !=
      height_)
    return false;
  // Row padding is not picture: keep it zero so that buffers compare byte for byte.
  const size_t used = static_cast<size_t>(width_) * 3;
  if (used < stride_)
    for (int y = 0; y < height_; ++y)
      std::memset(buffer + static_cast<size_t>(y) * stride_ + used, 0, stride_ - used);
  return true;
}

}  // namespace vkp::engine
