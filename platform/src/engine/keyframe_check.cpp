/*
 * Tests a packet flagged as a keyframe by decoding it with nothing before it. DecodesAlone runs
 * DecodeOnto twice, and each run hands its fill byte through the context's opaque pointer to
 * FillingGetBuffer, which paints the buffers the decoder then draws on. PictureAlone decodes the
 * same way on ordinary buffers and returns the frame itself.
 */
#include "engine/keyframe_check.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vkp::engine {

namespace {

// Allocates as libavcodec would, then fills every byte with the decoder's fill byte (opaque).
int FillingGetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  const int err = avcodec_default_get_buffer2(ctx, frame, flags);
  if (err < 0) return err;
  const int fill = *static_cast<const unsigned char*>(ctx->opaque);
  // The whole buffer is filled, row padding included; av_image_copy_to_buffer later leaves the
  // padding out, so it cannot make two equal pictures differ.
  for (AVBufferRef* buf : frame->buf)
    if (buf && av_buffer_is_writable(buf)) std::memset(buf->data, fill, buf->size);
  return 0;
}

// The picture `packet` makes on a fresh single-threaded decoder whose buffers start as
// `fill`, as contiguous bytes (palette included). Empty when it makes none.
std::vector<uint8_t> DecodeOnto(const AVCodecParameters* par, const AVPacket* packet,
                                unsigned char* fill) {
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) return {};
  CodecContextPtr ctx(avcodec_alloc_context3(decoder));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return {};
  ctx->thread_count = 1;
  // Points at a local of DecodesAlone, which outlives this context.
  ctx->opaque = fill;
  ctx->get_buffer2 = FillingGetBuffer;
  if (avcodec_open2(ctx.get(), decoder, nullptr) < 0) return {};
  FramePtr frame(av_frame_alloc());
  if (!frame || avcodec_send_packet(ctx.get(), packet) < 0) return {};
  // A null packet starts draining: a decoder that holds pictures back for reordering would
  // otherwise answer EAGAIN, and the packet would seem to make none.
  avcodec_send_packet(ctx.get(), nullptr);
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return {};
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
  if (size <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (av_image_copy_to_buffer(bytes.data(), size, frame->data, frame->linesize, format,
                              frame->width, frame->height, 1) < 0)
    return {};
  return bytes;
}

}  // namespace

bool DecodesAlone(const AVCodecParameters* par, const AVPacket* packet) {
  unsigned char zeros = 0x00, ones = 0xFF;
  const std::vector<uint8_t> onZeros = DecodeOnto(par, packet, &zeros);
  // Two refused decodes would give two empty vectors, which compare equal and would pass as a
  // keyframe.
  if (onZeros.empty()) return false;
  return onZeros == DecodeOnto(par, packet, &ones);
}

FramePtr PictureAlone(const AVCodecParameters* par, const AVPacket* packet) {
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) return nullptr;
  CodecContextPtr ctx(avcodec_alloc_context3(decoder));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return nullptr;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), decoder, nullptr) < 0) return nullptr;
  FramePtr frame(av_frame_alloc());
  if (!frame || avcodec_send_packet(ctx.get(), packet) < 0) return nullptr;
  avcodec_send_packet(ctx.get(), nullptr);
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return nullptr;
  return frame;  // its buffers outlive the decoder
}

}  // namespace vkp::engine
