// ReadAudio throughput (MB/s of PCM) through the core and the component, in pieces of 4096
// bytes and of one second, against a plain FFmpeg decode (+ conversion to interleaved s16/u8)
// loop on the same file in the same run. Also counts the operator-new allocations made during
// the reads (the component, the platform and the core bind to this program's operator new),
// which should be none per read.
//
// A whole file decodes in 10 to 100 ms, so a single burst of other work on the machine moves
// one pass by tens of percent, and the host's speed drifts over seconds. Each round therefore
// covers the file as many times on each side as a pass of at least kMinPassSeconds takes,
// one file at a time in turn (the reference, then each piece size, the order rotated from one
// turn to the next), so that a drift in the host's speed reaches every side alike; a first
// untimed round warms the page cache, the decoders' tables and the heap.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "ffmpeg_loop.h"
#include "vkcore/vkcore.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

// Interleaved rounds per file (VK_BENCH_RUNS overrides): the median of the per-round ratios
// is the figure, shown with their spread and with the ratio of the best passes.
constexpr int kDefaultRuns = 5;
// Shortest timed pass; shorter files are covered several times per pass.
constexpr double kMinPassSeconds = 0.1;
constexpr int kMaxRepeats = 32;

int Runs() {
  const char* text = std::getenv("VK_BENCH_RUNS");
  const int runs = text ? std::atoi(text) : 0;
  return runs > 0 ? runs : kDefaultRuns;
}

struct Pass {
  uint64_t bytes = 0;
  double seconds = 0;
  uint64_t reads = 0;
  uint64_t allocations = 0;  // during the reads after the first
  double MBps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
  void Add(const Pass& more) {
    bytes += more.bytes;
    seconds += more.seconds;
    reads += more.reads;
    allocations += more.allocations;
  }
};

// Whole stream through iVk_mult_audio_read in pieces of `piece` bytes (0: one second).
bool ReadThroughCore(const char* path, uint64_t piece, Pass* out) {
  VkMultHandle mult = 0;
  if (iVk_mult_open_file(path, &mult) != 0) return false;
  uint64_t rate = 0, bits = 0, channels = 0;
  if (iVk_mult_audio_format_get(mult, &rate, &bits, &channels) != 0) {
    iVk_mult_close(mult);
    return false;
  }
  if (piece == 0) piece = rate * bits * channels / 8;
  std::vector<uint8_t> buffer(piece);
  uint64_t allocationsAfterFirst = 0;
  const double t0 = vkbench::Now();
  for (;;) {
    uint64_t count = piece;
    if (iVk_mult_audio_read(mult, buffer.data(), &count) != 0) break;  // past the end
    if (out->reads++ == 0) allocationsAfterFirst = g_allocations.load();
    out->bytes += count;
    if (count < piece) break;
  }
  out->seconds = vkbench::Now() - t0;
  out->allocations = g_allocations.load() - allocationsAfterFirst;
  vkErrorClear();
  iVk_mult_close(mult);
  return out->bytes > 0;
}

// The reference: demux + decode the first audio stream and convert to interleaved s16 (u8
// for 8-bit sources), as an application using FFmpeg directly would. Timed from the first
// packet, like the reads (opening is not timed on either side).
bool DecodeWithFfmpeg(const char* path, Pass* out) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path, nullptr, nullptr) < 0) return false;
  bool ok = false;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> pcm;
  int stream = -1;
  if (avformat_find_stream_info(ctx, nullptr) >= 0 &&
      (stream = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)) >= 0) {
    const AVCodecParameters* par = ctx->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    codec = avcodec_alloc_context3(decoder);
    if (codec && avcodec_parameters_to_context(codec, par) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
      const bool eightBit =
          codec->sample_fmt == AV_SAMPLE_FMT_U8 || codec->sample_fmt == AV_SAMPLE_FMT_U8P;
      const AVSampleFormat outFormat = eightBit ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
      const int frameBytes = codec->ch_layout.nb_channels * (eightBit ? 1 : 2);
      for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (static_cast<int>(i) != stream) ctx->streams[i]->discard = AVDISCARD_ALL;
      const double t0 = vkbench::Now();
      auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
          if (!swr) {
            swr_alloc_set_opts2(&swr, &codec->ch_layout, outFormat, frame->sample_rate,
                                &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                frame->sample_rate, 0, nullptr);
            if (!swr || swr_init(swr) < 0) return;
          }
          const int capacity = swr_get_out_samples(swr, frame->nb_samples);
          pcm.resize(static_cast<size_t>(capacity) * frameBytes);
          uint8_t* dst[1] = {pcm.data()};
          const int got =
              swr_convert(swr, dst, capacity, const_cast<const uint8_t**>(frame->extended_data),
                          frame->nb_samples);
          if (got > 0) out->bytes += static_cast<uint64_t>(got) * frameBytes;
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) drain();
        av_packet_unref(packet);
      }
      avcodec_send_packet(codec, nullptr);
      drain();
      out->seconds = vkbench::Now() - t0;
      ok = out->bytes > 0;
    }
  }
  swr_free(&swr);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&ctx);
  return ok;
}

// One round: `repeats` turns, each covering the file once on every side (sides[0..n)), in an
// order rotated by one from turn to turn; out[s] sums side s. False as soon as a pass fails.
template <class Side, size_t n>
bool InTurns(int repeats, const Side (&sides)[n], Pass (&out)[n]) {
  for (Pass& o : out) o = Pass{};
  for (int turn = 0; turn < repeats; ++turn) {
    for (size_t k = 0; k < n; ++k) {
      const size_t s = (k + static_cast<size_t>(turn)) % n;
      Pass pass;
      if (!sides[s](&pass)) return false;
      out[s].Add(pass);
    }
  }
  return true;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

int main(int argc, char** argv) {
  const char* component = std::getenv("VK_COMPONENT");
  VkPluginHandle plugin = 0;
  if (argc < 2 || !component || vkCorePluginLoad(component, &plugin) != 0) {
    std::fprintf(stderr, "usage: VK_COMPONENT=lib bench_audio FILE...\n");
    return 2;
  }
  int status = 0;
  const uint64_t pieces[2] = {4096, 0};
  for (int f = 1; f < argc; ++f) {
    const char* path = argv[f];
    using Side = std::function<bool(Pass*)>;
    // Side 0 is the reference, side 1 + p the reads in pieces of pieces[p].
    const Side sides[3] = {
        [path](Pass* pass) { return DecodeWithFfmpeg(path, pass); },
        [path, piece = pieces[0]](Pass* pass) { return ReadThroughCore(path, piece, pass); },
        [path, piece = pieces[1]](Pass* pass) { return ReadThroughCore(path, piece, pass); }};
    const Side& reference = sides[0];
    auto reads = [&sides](int p) -> const Side& { return sides[1 + p]; };
    // Warm-up, untimed: it also tells how many times a pass covers the file.
    Pass warm;
    if (!reference(&warm)) {
      std::fprintf(stderr, "%s: FFmpeg cannot decode the sound\n", path);
      status = 1;
      continue;
    }
    const uint64_t fileBytes = warm.bytes;
    bool readable = true;
    for (int p = 0; p < 2 && readable; ++p) {
      Pass pass;
      readable = reads(p)(&pass);
    }
    if (!readable) {
      std::fprintf(stderr, "%s: the component reads no sound\n", path);
      status = 1;
      continue;
    }
    const int repeats =
        std::clamp(warm.seconds > 0 ? static_cast<int>(kMinPassSeconds / warm.seconds) + 1 : 1, 1,
                   kMaxRepeats);

    Pass bestReference;
    Pass best[2];
    std::vector<double> ratios[2];
    const int runs = Runs();
    bool failed = false;
    for (int run = 0; run < runs && !failed; ++run) {
      Pass round[3];
      failed = !InTurns(repeats, sides, round);
      if (failed) {
        std::fprintf(stderr, "%s: a pass failed\n", path);
        status = 1;
        break;
      }
      const Pass& ref = round[0];
      if (ref.MBps() > bestReference.MBps()) bestReference = ref;
      for (int p = 0; p < 2; ++p) {
        const Pass& pass = round[1 + p];
        if (pass.bytes != ref.bytes) {
          std::fprintf(stderr, "%s: %llu bytes read, FFmpeg decodes %llu\n", path,
                       static_cast<unsigned long long>(pass.bytes),
                       static_cast<unsigned long long>(ref.bytes));
          status = 1;
        }
        if (pass.MBps() > best[p].MBps()) best[p] = pass;
        ratios[p].push_back(pass.MBps() / ref.MBps());
      }
    }
    if (failed) continue;
    std::printf("%s: FFmpeg decode+convert %.1f MB/s (%d rounds, %llu bytes x %d per pass)\n", path,
                bestReference.MBps(), runs, static_cast<unsigned long long>(fileBytes), repeats);
    const char* names[2] = {"4096-byte reads", "one-second reads"};
    for (int p = 0; p < 2; ++p) {
      // Every pass but its first read of each repetition.
      const uint64_t counted = best[p].reads > static_cast<uint64_t>(repeats)
                                   ? best[p].reads - static_cast<uint64_t>(repeats)
                                   : 0;
      const double perRead =
          counted > 0 ? static_cast<double>(best[p].allocations) / static_cast<double>(counted) : 0;
      const std::vector<double>& r = ratios[p];
      std::printf(
          "  %-17s %8.1f MB/s  median %.2f  (per round %.2f..%.2f; best passes %.2f; %llu "
          "reads, %.3f allocations per read)\n",
          names[p], best[p].MBps(), Median(r), *std::min_element(r.begin(), r.end()),
          *std::max_element(r.begin(), r.end()),
          bestReference.MBps() > 0 ? best[p].MBps() / bestReference.MBps() : 0,
          static_cast<unsigned long long>(best[p].reads), perRead);
    }
  }
  vkCorePluginUnload(plugin);
  return status;
}
