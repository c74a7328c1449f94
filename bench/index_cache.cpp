// The cost of opening a file for frame-exact reading, first and again: the video engine's
// open with its index built (a demux pass over the whole file) and with the index found in the
// process-wide cache, against a plain FFmpeg open (demuxer, stream parameters, decoder) and a
// plain FFmpeg open plus a pass over every packet, in the same run.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/idle_engines.h"
#include "engine/index_cache.h"
#include "engine/media_engine.h"
#include "ffmpeg_loop.h"

namespace {

// Runs per measurement, interleaved; the best of each counts (the machine is shared).
constexpr int kRuns = 15;

// Plain FFmpeg: open, find the stream parameters, open the video decoder; with `pass`, then
// read every packet. Seconds, or -1 on failure.
double PlainOpen(const std::string& path, bool pass) {
  const double start = vkbench::Now();
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
  double result = -1;
  const AVCodec* codec = nullptr;
  int stream = -1;
  AVCodecContext* dec = nullptr;
  if (avformat_find_stream_info(ctx, nullptr) >= 0 &&
      (stream = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) >= 0 &&
      (dec = avcodec_alloc_context3(codec)) &&
      avcodec_parameters_to_context(dec, ctx->streams[stream]->codecpar) >= 0) {
    dec->thread_count = 1;
    if (avcodec_open2(dec, codec, nullptr) >= 0) {
      if (pass) {
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(ctx, packet) >= 0) av_packet_unref(packet);
        av_packet_free(&packet);
      }
      result = vkbench::Now() - start;
    }
  }
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return result;
}

double EngineOpen(const std::string& path, int stream, bool cold) {
  if (cold) vkp::engine::IndexCache::Clear();
  const double start = vkbench::Now();
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  if (vkp::engine::VideoEngine::Create(path, stream, 1, &engine) != S_OK) return -1;
  return vkbench::Now() - start;
}

int VideoStream(const std::string& path) {
  vkp::engine::FileInfo info;
  if (vkp::engine::ProbeFile(path, &info) != S_OK || info.firstVideo < 0) return -1;
  return info.streams[info.firstVideo].index;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  // Each open is timed as a fresh one: an engine kept from the last open is not taken over.
  vkp::engine::IdleEngines::SetEnabled(false);
  for (int f = 1; f < argc; ++f) {
    const std::string path = argv[f];
    const int stream = VideoStream(path);
    if (stream < 0) {
      std::fprintf(stderr, "%s: no video stream\n", path.c_str());
      return 1;
    }
    double open = 1e9, pass = 1e9, cold = 1e9, warm = 1e9;
    uint64_t warmBuilds = 0;
    for (int run = 0; run < kRuns; ++run) {
      double o = PlainOpen(path, false), p = PlainOpen(path, true);
      double c = EngineOpen(path, stream, true);
      const uint64_t before = vkp::engine::IndexCache::GetStats().builds;
      double w = EngineOpen(path, stream, false);
      warmBuilds += vkp::engine::IndexCache::GetStats().builds - before;
      if (o < 0 || p < 0 || c < 0 || w < 0) {
        std::fprintf(stderr, "%s: open failed\n", path.c_str());
        return 1;
      }
      open = std::min(open, o);
      pass = std::min(pass, p);
      cold = std::min(cold, c);
      warm = std::min(warm, w);
    }
    std::printf("%s\n", path.c_str());
    std::printf("  plain FFmpeg open %.2f ms, open + packet pass %.2f ms\n", open * 1e3,
                pass * 1e3);
    std::printf("  engine open, index built %.2f ms (%.2fx plain open + pass)\n", cold * 1e3,
                cold / pass);
    std::printf(
        "  engine open, index cached %.2f ms (%.2fx plain open; %.2fx the first open), "
        "demux passes in %d cached opens: %llu\n",
        warm * 1e3, warm / open, warm / cold, kRuns, static_cast<unsigned long long>(warmBuilds));
  }
  return 0;
}
