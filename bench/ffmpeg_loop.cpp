#include "ffmpeg_loop.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vkbench {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

struct Decoder {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  std::vector<uint8_t> rgb;
  // Timestamp of the first keyframe packet sent since the last flush (NOPTS before it).
  int64_t keyPacketTs = AV_NOPTS_VALUE;

  Decoder(const std::string& path, int threads) {
    try {
      Open(path, threads);
    } catch (...) {
      Free();  // the destructor does not run for a constructor that throws
      throw;
    }
  }
  ~Decoder() { Free(); }

  void Open(const std::string& path, int threads) {
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0)
      throw std::runtime_error("cannot open " + path);
    const AVCodec* dec = nullptr;
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
    if (stream < 0) throw std::runtime_error("no video in " + path);
    codec = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(codec, fmt->streams[stream]->codecpar);
    codec->thread_count = threads;
    if (avcodec_open2(codec, dec, nullptr) < 0) throw std::runtime_error("no decoder");
  }
  void Free() {
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }

  void Convert() {
    sws = sws_getCachedContext(
        sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
        frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int stride = (frame->width * 3 + 3) & ~3;
    rgb.resize(static_cast<size_t>(stride) * frame->height);
    uint8_t* dst[1] = {rgb.data()};
    int dstStride[1] = {stride};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  }

  // FNV-1a over the converted frame's pixels, top row first, in R,G,B order.
  uint64_t HashRgb() const {
    const int stride = (frame->width * 3 + 3) & ~3;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < frame->height; ++y) {
      const uint8_t* row = rgb.data() + static_cast<size_t>(y) * stride;
      for (int x = 0; x < frame->width; ++x)
        for (int c = 2; c >= 0; --c) hash = (hash ^ row[x * 3 + c]) * 1099511628211ull;
    }
    return hash;
  }

  // Next decoded frame (converted when `convert`); false at the end.
  bool Next(bool convert) {
    for (;;) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) {
        if (convert) Convert();
        return true;
      }
      if (r == AVERROR_EOF) return false;
      if (av_read_frame(fmt, pkt) < 0) {
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (pkt->stream_index == stream) {
        if (keyPacketTs == AV_NOPTS_VALUE && (pkt->flags & AV_PKT_FLAG_KEY))
          keyPacketTs = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        avcodec_send_packet(codec, pkt);
      }
      av_packet_unref(pkt);
    }
  }
};

}  // namespace

LoopResult DecodeConvertAll(const std::string& path, int threads) {
  Decoder d(path, threads);
  LoopResult r;
  const double t0 = Now();
  while (d.Next(true)) ++r.frames;
  r.seconds = Now() - t0;
  return r;
}

LoopResult SeekDecodeFrames(const std::string& path, const std::vector<uint64_t>& indices,
                            int threads, std::vector<uint64_t>* hashes) {
  Decoder d(path, threads);
  AVStream* st = d.fmt->streams[d.stream];
  const AVRational rate = av_guess_frame_rate(d.fmt, st, nullptr);
  const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  LoopResult r;
  const double t0 = Now();
  double untimed = 0;
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, st->time_base);
  const int64_t frameTime = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), st->time_base));
  for (uint64_t index : indices) {
    const int64_t target =
        start + av_rescale_q(static_cast<int64_t>(index), av_inv_q(rate), st->time_base);
    // Seek to the keyframe at or before the target and decode forward. Some demuxers (MPEG
    // program streams) land mid-GOP: output before the first keyframe is broken and dropped,
    // and a keyframe past the target means the seek must start a second earlier. A frame's
    // place is its timestamp; without one (AVI, whose decoded frames carry the timestamps of
    // later packets when B-frames reorder) it is the keyframe packet's plus the frames since.
    int64_t seekTo = target;
    for (int attempt = 0; attempt < 16; ++attempt, seekTo -= second) {
      av_seek_frame(d.fmt, d.stream, seekTo, AVSEEK_FLAG_BACKWARD);
      avcodec_flush_buffers(d.codec);
      d.keyPacketTs = AV_NOPTS_VALUE;
      bool keySeen = false, reached = false;
      int64_t place = AV_NOPTS_VALUE;
      while (d.Next(false)) {
        if (!keySeen) {
          if (!d.frame->key_frame) continue;
          keySeen = true;
          place = d.frame->pts != AV_NOPTS_VALUE ? d.frame->pts : d.keyPacketTs;
          if (place != AV_NOPTS_VALUE && place > target + frameTime / 2) break;
        } else if (d.frame->pts != AV_NOPTS_VALUE) {
          place = d.frame->pts;
        } else if (place != AV_NOPTS_VALUE) {
          place += frameTime;
        }
        if (place != AV_NOPTS_VALUE && place + frameTime / 2 >= target) {
          reached = true;
          break;
        }
      }
      if (reached || seekTo <= start) break;
    }
    d.Convert();
    ++r.frames;
    if (hashes) {  // outside the timing
      const double h0 = Now();
      hashes->push_back(d.HashRgb());
      untimed += Now() - h0;
    }
  }
  r.seconds = Now() - t0 - untimed;
  return r;
}

}  // namespace vkbench
