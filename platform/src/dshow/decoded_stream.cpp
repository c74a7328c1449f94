#include "dshow/decoded_stream.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vkp::dshow {

namespace {

// Random access frees and allocates picture-sized buffers on several threads (the pump's,
// the decoder's, the conversion's), and glibc serves each thread from an arena of its own: the
// pages one arena freed stay resident while another fills. A seek stops the graph, so the free
// pages of every arena are given back there. Measured at 1080p over 300 random requests, peak
// memory over a plain decoding loop's: 1.24x without and 1.14x with it (FFmpeg's default
// threads), 1.30x and 1.20x single-threaded; it costs 0.2 ms a seek with one decoder thread and
// 0.7 ms with the default threads, against the 35 to 180 ms the decode to the new position
// takes.
//
// Only a stream that has decoded since its last seek gives back: what the first seek of a
// fresh stream would return is what the file's previous graph freed on its way out (its
// samples, its frame image, the pictures of an engine flushed to be kept), and the new graph
// allocates the same sizes again at once. A page read, which opens, seeks once and closes,
// then faulted in some 14 MB a page at 720p, and its decode took up to three times as long.
//
// A seek that costs little (an intra-only stream: one picture decoded, from buffers
// the decoder's pool hands round) builds nothing up between seeks, yet a trim every time
// cost 13-25 us against a 480p MJPEG frame's 0.8 ms; so it runs at most once per
// kMinTrimInterval of seeks, which leaves every seek of a long decode trimming as before.
constexpr auto kMinTrimInterval = std::chrono::milliseconds(10);

class HeapGiveBack {
 public:
  void AtSeek() {
#ifdef __GLIBC__
    const auto now = std::chrono::steady_clock::now();
    if (trimmed_ && now - last_ < kMinTrimInterval) return;
    malloc_trim(0);
    trimmed_ = true;
    last_ = std::chrono::steady_clock::now();
#endif
  }

 private:
  bool trimmed_ = false;
  std::chrono::steady_clock::time_point last_;
};

class VideoStream final : public DecodedStream {
 public:
  VideoStream(std::unique_ptr<engine::VideoEngine> engine, const ConversionPlan& plan)
      : engine_(std::move(engine)), format_(engine_->Format()), convertAhead_(plan.ahead) {
    engine_->SetConversionThreads(plan.threads);
  }

  HRESULT Seek(int64_t mediaTime) override {
    if (decodedSinceSeek_) heap_.AtSeek();
    decodedSinceSeek_ = false;
    return engine_->Seek(mediaTime);
  }

  HRESULT Next(MediaSample& sample) override {
    int64_t time = 0;
    HRESULT hr = engine_->NextPicture(&sample.Picture(), &time);
    if (hr == S_OK) decodedSinceSeek_ = true;
    if (hr == S_OK) sample.SetMediaPosition(time, format_.avgTimePerFrame);
    if (hr == S_OK && convertAhead_) hr = Convert(sample);
    return hr;
  }

  HRESULT Finish(MediaSample& sample) override {
    if (convertAhead_) return S_OK;
    sample.Storage().swap(recycled_);  // the buffer delivered last, if it came back
    return Convert(sample);
  }

  void Recycle(MediaSample& sample) override {
    if (!convertAhead_) recycled_.swap(sample.Storage());
  }

  void Discard(MediaSample& sample) override { sample.Picture().reset(); }

  size_t BytesBefore(MediaSample& sample, int64_t stop) const override {
    return sample.MediaStart() < stop ? format_.sizeImage : 0;
  }

  int64_t Duration() const override { return format_.duration; }

 private:
  HRESULT Convert(MediaSample& sample) {
    if (!sample.Picture()) return E_FAIL;
    engine::SampleBuffer& storage = sample.Storage();
    // Allocates once per buffer, without filling it: the conversion writes every byte of the
    // picture, row padding included, and a failed one is never delivered. A fresh buffer per
    // graph (every page read has one) otherwise cost a pass over a picture's bytes.
    storage.resize(format_.sizeImage);
    return engine_->ConvertPicture(*sample.Picture(), storage.data());
  }

  std::unique_ptr<engine::VideoEngine> engine_;
  const engine::VideoFormat format_;
  // Where the plan puts the conversion: in Next on the decoding thread, or in Finish on the
  // delivering thread. In the second case only the delivering thread touches sample buffers:
  // Recycle parks the last delivered one here and Finish converts into it again, so one
  // buffer, warm in the cache, carries frame after frame.
  //
  // What a running stream holds (sizeImage is 6.2 MB at 1080p, a decoded 4:2:0 picture
  // 3.1 MB): converting at delivery, one BGR buffer (passed on through recycled_) and a
  // decoded picture for each sample waiting (at most kDefaultDecodeAhead); converting ahead, a
  // BGR buffer per pool sample (kDefaultDecodeAhead + 1) and no picture once converted. A picture
  // goes back to the decoder when converted or when a seek drops its sample (Discard); a
  // sample a consumer keeps past its callback keeps its buffer and is replaced in the pool.
  const bool convertAhead_;
  engine::SampleBuffer recycled_;
  HeapGiveBack heap_;
  // Seek and Next never overlap (see DecodedStream), so a plain flag will do.
  bool decodedSinceSeek_ = false;
};

// Sound may start before the first video frame (media time 0): a first reading delivers
// those samples with negative times, and so does a seek to the start, which asks the engine
// to rewind to its very first sample. Position 0 thus always means the first sample.
class AudioStream final : public DecodedStream {
 public:
  explicit AudioStream(std::unique_ptr<engine::AudioEngine> engine)
      : engine_(std::move(engine)),
        format_(engine_->Format()),
        blockAlign_(size_t(format_.channels) * size_t(format_.bitsPerSample / 8)),
        gatherBytes_(std::max<size_t>(
            blockAlign_,
            std::min<size_t>(kMaxGatherBytes, size_t(format_.sampleRate) * blockAlign_))) {}

  HRESULT Seek(int64_t mediaTime) override {
    held_ = S_OK;
    return engine_->Seek(mediaTime > 0 ? mediaTime : std::numeric_limits<int64_t>::min());
  }

  // Decoded chunks are small (a packet: 1024 to 2048 sample frames, or 4 KB of PCM) and every
  // sample costs its consumer a hand-off between threads, so consecutive chunks are gathered
  // into samples of at least gatherBytes_ (the last chunk may take a sample past it). The end
  // (or a failure) after a gathered chunk is held back for the next call, so the bytes before
  // it are delivered first.
  HRESULT Next(MediaSample& sample) override {
    if (held_ != S_OK) return held_;
    engine::SampleBuffer& storage = sample.Storage();
    Prepare(sample);  // nothing to do, unless the decoding thread made it as a replacement
    int64_t time = 0;
    HRESULT hr = engine_->NextChunk(&storage, &time);
    if (hr != S_OK) return hr;
    while (storage.size() < gatherBytes_) {
      int64_t chunkTime = 0;
      hr = engine_->AppendChunk(&storage, &chunkTime);  // the storage keeps its capacity
      if (hr != S_OK) {
        held_ = hr;
        break;
      }
    }
    sample.SetMediaPosition(time, TimeOf(FramesIn(storage.size())));
    return S_OK;
  }

  HRESULT Finish(MediaSample&) override { return S_OK; }  // Next wrote the PCM already

  // Room for a full sample and the chunk that takes it past the bound, once per buffer, so
  // that gathering does not grow the buffer while the stream plays. Without the memory the
  // buffer just grows as it fills.
  void Prepare(MediaSample& sample) const override {
    try {
      sample.Storage().reserve(2 * gatherBytes_);
    } catch (const std::bad_alloc&) {
    }
  }

  size_t BytesBefore(MediaSample& sample, int64_t stop) const override {
    const int64_t start = sample.MediaStart();
    const size_t size = sample.Storage().size();
    if (start >= stop) return 0;
    if (start + sample.MediaDuration() <= stop || format_.sampleRate <= 0) return size;
    // Whole sample frames up to the stop time.
    const uint64_t frames = uint64_t(stop - start) * uint64_t(format_.sampleRate) / 10'000'000;
    const size_t bytes = size_t(frames) * blockAlign_;
    return bytes < size ? bytes : size;
  }

  // Up to the end of the sound, which lies past its length when it starts after media time 0.
  int64_t Duration() const override { return std::max(format_.duration, format_.endTime); }

  // Up to 1 MB of sound decoded ahead (8 samples of 128 KB, six seconds of CD sound). The
  // decoder is the slower side, but a fast one: AAC fills 64 KB in about 0.2 ms, so two
  // seconds ahead were used up whenever the reader or the streaming thread waited a
  // millisecond for a core, and the decoder then sat idle until both had run again.
  size_t DecodeAhead() const override {
    return std::clamp<size_t>(kDecodeAheadBytes / gatherBytes_, 2, kMaxDecodeAhead);
  }

  // A quarter of the samples ahead: the streaming thread then copies several samples back to
  // back per wake-up instead of being woken for each (a wake-up took about 8 us of the
  // decoding thread's time on a virtual machine, some 5% of AAC's decoding at 64 KB a
  // sample), and the decoder still has three quarters of its pool free while it waits.
  size_t WakeBatch() const override { return std::max<size_t>(1, DecodeAhead() / 4); }

 private:
  size_t FramesIn(size_t bytes) const { return blockAlign_ ? bytes / blockAlign_ : 0; }
  int64_t TimeOf(size_t frames) const {
    return format_.sampleRate > 0 ? int64_t(frames) * 10'000'000 / format_.sampleRate : 0;
  }

  // A sample gathers up to 128 KB (32 AAC frames of CD sound), and never more than one second
  // of sound: each sample costs a hand-off from the decoding thread to the streaming thread
  // and, for a reader taking small pieces, one from the reader to the callback and back, so
  // at 64 KB the hand-offs still cost several percent of AAC's decoding; 128 KB still fits
  // the cache of the core that copies it out, and a consumer that keeps one second for the
  // overflow of a sample (the audio reader does) never needs more.
  static constexpr size_t kMaxGatherBytes = 131072;
  static constexpr size_t kDecodeAheadBytes = size_t(1) << 20;
  static constexpr size_t kMaxDecodeAhead = 16;

  std::unique_ptr<engine::AudioEngine> engine_;
  const engine::AudioFormat format_;
  const size_t blockAlign_;
  const size_t gatherBytes_;
  HRESULT held_ = S_OK;  // the end or failure met while gathering, not yet returned
};

}  // namespace

std::unique_ptr<DecodedStream> MakeVideoStream(std::unique_ptr<engine::VideoEngine> engine,
                                               const ConversionPlan& plan) {
  return std::make_unique<VideoStream>(std::move(engine), plan);
}

std::unique_ptr<DecodedStream> MakeAudioStream(std::unique_ptr<engine::AudioEngine> engine) {
  return std::make_unique<AudioStream>(std::move(engine));
}

}  // namespace vkp::dshow
