// The reference of `vkmult frames`: a plain FFmpeg program that decodes a file's first video
// stream (FFmpeg's default decoder threads), converts every frame to RGB24 and writes it as
// DIR/frameNNNNNN.png with libpng at the settings vkmult writes with (zlib level 1, Z_RLE, the
// up filter), as an application without our libraries would. Prints the frame count.
//   bench_png_loop FILE DIR
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Owns what it opened; every member is freed whatever the loop reached.
struct Loop {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Loop() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }
};

bool WriteFrame(Loop& l, std::vector<uint8_t>& rgb, const std::string& path) {
  l.sws = sws_getCachedContext(
      l.sws, l.frame->width, l.frame->height, static_cast<AVPixelFormat>(l.frame->format),
      l.frame->width, l.frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const int stride = l.frame->width * 3;
  rgb.resize(static_cast<size_t>(stride) * l.frame->height + 64);  // swscale writes past rows
  uint8_t* dst[1] = {rgb.data()};
  int dstStride[1] = {stride};
  sws_scale(l.sws, l.frame->data, l.frame->linesize, 0, l.frame->height, dst, dstStride);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool written = false;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(l.frame->width),
                 static_cast<png_uint_32>(l.frame->height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; y < l.frame->height; ++y) png_write_row(png, rgb.data() + y * stride);
    png_write_end(png, info);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_png_loop FILE DIR\n");
    return 2;
  }
  Loop l;
  if (avformat_open_input(&l.fmt, argv[1], nullptr, nullptr) < 0 ||
      avformat_find_stream_info(l.fmt, nullptr) < 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const AVCodec* dec = nullptr;
  const int stream = av_find_best_stream(l.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
  if (stream < 0 || !(l.codec = avcodec_alloc_context3(dec)) ||
      avcodec_parameters_to_context(l.codec, l.fmt->streams[stream]->codecpar) < 0 ||
      avcodec_open2(l.codec, dec, nullptr) < 0) {
    std::fprintf(stderr, "no video decoder for %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> rgb;
  char name[32];
  long frames = 0;
  bool draining = false;
  for (;;) {
    const int r = avcodec_receive_frame(l.codec, l.frame);
    if (r == 0) {
      std::snprintf(name, sizeof name, "/frame%06ld.png", frames);
      if (!WriteFrame(l, rgb, argv[2] + std::string(name))) return 1;
      ++frames;
      continue;
    }
    if (r == AVERROR_EOF || (r != AVERROR(EAGAIN) && r < 0)) break;
    if (draining) break;
    if (av_read_frame(l.fmt, l.pkt) < 0) {
      avcodec_send_packet(l.codec, nullptr);
      draining = true;
      continue;
    }
    if (l.pkt->stream_index == stream) avcodec_send_packet(l.codec, l.pkt);
    av_packet_unref(l.pkt);
  }
  std::printf("%ld frames\n", frames);
  return 0;
}
