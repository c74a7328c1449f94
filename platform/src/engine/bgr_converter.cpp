#include "engine/bgr_converter.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

namespace vkp::engine {

namespace {

// The owner keeps the memory; the reference only lends it to swscale for one picture.
void KeepBuffer(void*, uint8_t*) {}

// Empties the target frame (and drops its borrowed buffer) when a conversion ends.
struct FrameUnref {
  AVFrame* frame;
  ~FrameUnref() { av_frame_unref(frame); }
};

constexpr size_t RoundUp(size_t value, size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

void BgrConverter::SetThreads(int threads) {
  if (threads == threads_) return;
  threads_ = threads;
  sws_.reset();  // the slice count is fixed when a context is initialised
}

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

bool BgrConverter::SetUpContext(const AVFrame* frame) {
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
  return target_ != nullptr;
}

bool BgrConverter::Scale(const AVFrame* frame, uint8_t* rows, int linesize, uint8_t* block,
                         size_t size) {
  AVFrame* dst = target_.get();
  FrameUnref emptied{dst};
  dst->buf[0] = av_buffer_create(block, size, KeepBuffer, nullptr, 0);
  if (!dst->buf[0]) return false;
  dst->width = width_;
  dst->height = height_;
  dst->format = AV_PIX_FMT_BGR24;
  dst->data[0] = rows;
  dst->linesize[0] = linesize;
  // The frame interface is the one swscale spreads over its slice threads.
  return sws_scale_frame(sws_.get(), dst, frame) >= 0;
}

bool BgrConverter::ConvertThroughScratch(const AVFrame* frame, uint8_t* buffer) {
  const size_t used = static_cast<size_t>(width_) * 3;
  if (!scratch_) {
    // Room for whole blocks in every row, plus slack, on cache-line boundaries.
    const size_t linesize =
        RoundUp(RoundUp(static_cast<size_t>(width_), kDirectWidthMultiple) * 3 + kScratchSlack, 64);
    const size_t size = linesize * static_cast<size_t>(height_) + kScratchSlack;
    scratch_.reset(static_cast<uint8_t*>(av_malloc(size)));
    if (!scratch_) return false;
    scratchLinesize_ = static_cast<int>(linesize);
  }
  const size_t linesize = static_cast<size_t>(scratchLinesize_);
  const size_t size = linesize * static_cast<size_t>(height_) + kScratchSlack;
  if (!Scale(frame, scratch_.get(), scratchLinesize_, scratch_.get(), size)) return false;
  // Top-down scratch rows into bottom-up delivered rows, padding zeroed.
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = buffer + static_cast<size_t>(stride_) * (height_ - 1 - y);
    std::memcpy(row, scratch_.get() + linesize * static_cast<size_t>(y), used);
    if (used < stride_) std::memset(row + used, 0, stride_ - used);
  }
  return true;
}

bool BgrConverter::Convert(const AVFrame* frame, uint8_t* buffer) {
  if (!SetUpContext(frame)) return false;
  if (width_ % kDirectWidthMultiple != 0) return ConvertThroughScratch(frame, buffer);
  // Whole blocks: straight into the caller's rows. Bottom-up: start at the last row and walk
  // upwards with a negative stride. Such rows are 48-byte multiples: no padding to clear.
  const size_t size = static_cast<size_t>(stride_) * static_cast<size_t>(height_);
  return Scale(frame, buffer + static_cast<size_t>(stride_) * (height_ - 1),
               -static_cast<int>(stride_), buffer, size);
}

}  // namespace vkp::engine
