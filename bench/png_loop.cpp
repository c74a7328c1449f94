// The reference of `vkmult frames`: a plain FFmpeg program that decodes a file's first video
// stream (with FFmpeg's default of one decoder thread), converts every frame to RGB24 and writes it
// as DIR/frameNNNNNN.png with libpng at the settings vkmult writes with (zlib level 1, Z_RLE, the
// up filter), as an application without our libraries would. Prints the frame count.
//   bench_png_loop FILE DIR
// With --frame, the floor under `vkmult page` and `frame` on these libraries: frame N alone
// (the first picture at or after its time, from a seek to the keyframe before it), decoded with
// T threads (the count vkmult sets for a single frame), converted with the ffmpeg tool's
// default scaler (so that the frame can be checked against its decode) and written to OUT.png
// the same way; no index, no check of which frame it is.
//   bench_png_loop --frame N --threads T FILE OUT.png
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  AVFrame* last = av_frame_alloc();
  ~Loop() {
    sws_freeContext(sws);
    av_frame_free(&last);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }
};

bool WriteFrame(Loop& l, std::vector<uint8_t>& rgb, const std::string& path,
                int scaler = SWS_BILINEAR) {
  l.sws = sws_getCachedContext(
      l.sws, l.frame->width, l.frame->height, static_cast<AVPixelFormat>(l.frame->format),
      l.frame->width, l.frame->height, AV_PIX_FMT_RGB24, scaler, nullptr, nullptr, nullptr);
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

// Opens `path` and the decoder of its first video stream with `threads` (0 leaves FFmpeg's
// default, one); the stream's index, -1 on failure (said on stderr).
int OpenVideo(Loop& l, const char* path, int threads) {
  if (avformat_open_input(&l.fmt, path, nullptr, nullptr) < 0 ||
      avformat_find_stream_info(l.fmt, nullptr) < 0) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return -1;
  }
  const AVCodec* dec = nullptr;
  const int stream = av_find_best_stream(l.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
  if (stream < 0 || !(l.codec = avcodec_alloc_context3(dec)) ||
      avcodec_parameters_to_context(l.codec, l.fmt->streams[stream]->codecpar) < 0) {
    std::fprintf(stderr, "no video decoder for %s\n", path);
    return -1;
  }
  if (threads > 0) l.codec->thread_count = threads;
  if (avcodec_open2(l.codec, dec, nullptr) < 0) {
    std::fprintf(stderr, "no video decoder for %s\n", path);
    return -1;
  }
  return stream;
}

// Hands the decoder the stream's next packet, or at the end of the file the flush that drains
// it (*draining then set).
void Feed(Loop& l, int stream, bool* draining) {
  if (av_read_frame(l.fmt, l.pkt) < 0) {
    avcodec_send_packet(l.codec, nullptr);
    *draining = true;
    return;
  }
  if (l.pkt->stream_index == stream) avcodec_send_packet(l.codec, l.pkt);
  av_packet_unref(l.pkt);
}

// Decodes from a seek to `seekTo` (stream time base) to the first picture stamped within half a
// frame of `target` or later, and writes it; without one, the last picture decoded. False when
// none came.
bool DecodeTo(Loop& l, int stream, int64_t seekTo, int64_t target, int64_t frameTicks,
              const char* out) {
  if (av_seek_frame(l.fmt, stream, seekTo, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(l.codec);
  std::vector<uint8_t> rgb;
  bool draining = false, any = false;
  for (;;) {
    const int r = avcodec_receive_frame(l.codec, l.frame);
    if (r == 0) {
      any = true;
      if (l.frame->best_effort_timestamp != AV_NOPTS_VALUE &&
          l.frame->best_effort_timestamp > target - (frameTicks + 1) / 2)
        return WriteFrame(l, rgb, out, SWS_BICUBIC);
      av_frame_unref(l.last);
      av_frame_move_ref(l.last, l.frame);  // stands in if the stamps never reach the target
      continue;
    }
    if (r == AVERROR_EOF || (r != AVERROR(EAGAIN) && r < 0) || draining) {
      if (!any) return false;
      av_frame_move_ref(l.frame, l.last);
      return WriteFrame(l, rgb, out, SWS_BICUBIC);
    }
    Feed(l, stream, &draining);
  }
}

// Frame `n` of `path` alone, as described at the top: from a seek to its time, or, when that
// lands where nothing decodes (a program stream has no keyframe index), from the start.
int OneFrame(long n, int threads, const char* path, const char* out) {
  Loop l;
  const int stream = OpenVideo(l, path, threads);
  if (stream < 0) return 1;
  const AVStream* st = l.fmt->streams[stream];
  const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 1;
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const int64_t frameTicks = av_rescale_q(1, av_inv_q(rate), st->time_base);
  const int64_t target = start + av_rescale_q(n, av_inv_q(rate), st->time_base);
  return DecodeTo(l, stream, target, target, frameTicks, out) ||
                 DecodeTo(l, stream, start, target, frameTicks, out)
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--frame") == 0 && std::strcmp(argv[3], "--threads") == 0)
    return OneFrame(std::atol(argv[2]), std::atoi(argv[4]), argv[5], argv[6]);
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: bench_png_loop FILE DIR\n"
                 "       bench_png_loop --frame N --threads T FILE OUT.png\n");
    return 2;
  }
  Loop l;
  const int stream = OpenVideo(l, argv[1], 0);
  if (stream < 0) return 1;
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
    Feed(l, stream, &draining);
  }
  std::printf("%ld frames\n", frames);
  return 0;
}
