// AudioEngine on FFmpeg: the stream as interleaved 8-bit unsigned or 16-bit signed PCM, on the
// clock the video shares (media time 0 is the first video frame, or the first audio sample of
// a file without video).
//
// Sequential reading from Create delivers every decoded sample, so a chunk before the first
// video frame has a negative media time. Seek positions by decoded timestamps after a pre-roll.
// The length is counted in one demux pass, without decoding: a frame per packet for codecs
// with fixed-size frames, the packet durations otherwise, less the priming and padding the
// decoder drops (skip-samples side data). That is the decoded sample count for PCM, MP2, MP3
// and AAC; a container's shorter nominal length (an MP4 edit list) is not applied, as the
// decoder does not apply it either.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/frame_index.h"
#include "engine/index_cache.h"
#include "engine/input_file.h"
#include "engine/log_sink.h"
#include "engine/own_input.h"
#include "engine/sound_facts.h"
#include "vkplatform/dshow.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace vkp::engine {

namespace {

// How far before the target a seek starts decoding, so that decoders which need previous
// frames (MP2, MP3, AAC) are settled when the target sample comes out.
constexpr int64_t kPrerollUnits = 1000000;  // 100 ms
// Seek attempts for one position, each starting further back (the last from the start).
constexpr int kMaxSeekAttempts = 3;
// Video packets indexed to find the first frame the video engine shows (the first GOPs).
constexpr size_t kPacketsToFirstPicture = 600;

// When the first picture the video engine shows is presented, in the stream's time base. An
// index that numbers frames by count (an MPEG program stream with a PES left without a PTS)
// starts from the first keyframe's decode time, which in a stream with B-frames is a frame or
// more before that picture is shown; the sound must be placed against the presentation time,
// as it is when every packet has one. AVI has no presentation times: its chunk clock is the
// decode order, so the index's zero stands.
int64_t FirstPictureTimestamp(const FrameIndex& index, ContainerKind container) {
  const int key = index.FirstKeyframe();
  if (index.identity() != FrameIdentity::ByCount || container == ContainerKind::Avi || key < 0)
    return index.zeroTimestamp();
  const auto& packets = index.packets();
  const IndexedPacket& first = packets[static_cast<size_t>(key)];
  if (first.pts == AV_NOPTS_VALUE) return index.zeroTimestamp();
  int64_t shown = first.pts;
  // A closed GOP shows the B-frames stored after its keyframe before it; an open one's
  // cannot be decoded and are dropped, so the keyframe is shown first.
  if (first.closedGop)
    for (size_t i = static_cast<size_t>(key) + 1; i < packets.size() && !packets[i].key; ++i)
      if (packets[i].pts != AV_NOPTS_VALUE) shown = std::min(shown, packets[i].pts);
  return shown;
}

// Media time 0 in absolute 100-ns units: the video engine's frame 0 when a video stream with
// a decoder exists (the same index rule, over the first GOPs only). Leaves `ctx` anywhere.
// False when there is no video.
bool FindVideoZero(const std::string& path, AVFormatContext* ctx, int64_t* zero) {
  int video = -1;
  for (unsigned i = 0; i < ctx->nb_streams && video < 0; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && avcodec_find_decoder(par->codec_id) &&
        par->width > 0 && par->height > 0)
      video = static_cast<int>(i);
  }
  if (video < 0) return false;
  FrameIndex index;
  const AVStream* st = ctx->streams[video];
  // The video engine's whole index when it is kept, else one over the first GOPs.
  const ContainerKind container = DetectContainer(path, ctx);
  if (IndexCache::Find(path, video, kMaxIndexedPackets, &index) ||
      SUCCEEDED(IndexCache::Get(path, ctx, video, container, &index, kPacketsToFirstPicture)))
    *zero = ToMediaUnits(FirstPictureTimestamp(index, container), st->time_base);
  else
    *zero = st->start_time != AV_NOPTS_VALUE ? ToMediaUnits(st->start_time, st->time_base) : 0;
  return true;
}

// Sample frames in the stream, from packet durations less priming and padding. -1 if unknown.
// *uniformPacketSamples: for codecs without fixed-size frames whose every packet but the last
// decodes to the same number of samples (block ADPCM, DVD LPCM, PCM in equal chunks), that
// number; else 0.
int64_t CountSamples(AVFormatContext* ctx, int stream, int sampleRate, int* uniformPacketSamples) {
  const AVStream* st = ctx->streams[stream];
  *uniformPacketSamples = 0;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return -1;
  int64_t total = 0, trimmed = 0;
  bool complete = true;
  int common = 0, previous = 0;  // packet sample counts, 0 before the first
  bool uniform = st->codecpar->frame_size <= 0;
  for (;;) {
    if (av_read_frame(ctx, packet.get()) < 0) break;
    PacketUnref unref(packet.get());
    if (packet->stream_index != stream) continue;
    // What the packet decodes to, by its size: PCM-like and block codecs know it exactly.
    int packetSamples = uniform ? av_get_audio_frame_duration2(st->codecpar, packet->size) : 0;
    if (uniform) {
      // Only the last packet may differ; one that came before it did.
      if (packetSamples <= 0 || (previous != 0 && previous != common)) uniform = false;
      if (common == 0) common = packetSamples;
      previous = packetSamples;
    }
    // A codec with fixed-size frames decodes a whole frame from every packet, whatever
    // duration the container gives the last one; otherwise (PCM, ADPCM) the packet duration
    // is its sample count, or without one what its size decodes to. Per packet, so a coarse
    // time base does not drift.
    if (st->codecpar->frame_size > 0) {
      total += st->codecpar->frame_size;
    } else if (packet->duration > 0) {
      total += av_rescale_q(packet->duration, st->time_base, AVRational{1, sampleRate});
    } else if (packetSamples > 0 ||
               (packetSamples = av_get_audio_frame_duration2(st->codecpar, packet->size)) > 0) {
      total += packetSamples;
    } else {
      complete = false;
      continue;
    }
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip && size >= 8) {
      trimmed += static_cast<int64_t>(AV_RL32(skip)) + AV_RL32(skip + 4);
    }
  }
  if (uniform && common > 0) *uniformPacketSamples = common;
  if (!complete && total == 0) return -1;
  return std::max<int64_t>(0, total - trimmed);
}

// What tells one sound stream's parameters from another's.
struct SoundIdentity {
  explicit SoundIdentity(const AVCodecParameters* par)
      : codec(par->codec_id),
        rate(par->sample_rate),
        channels(par->ch_layout.nb_channels),
        extradata(par->extradata, par->extradata + std::max(0, par->extradata_size)) {}
  bool operator==(const SoundIdentity&) const = default;
  AVCodecID codec;
  int rate, channels;
  std::vector<uint8_t> extradata;
};

class FfmpegAudioEngine final : public AudioEngine {
 public:
  // `ctx` may be null when the clock starts from the file's facts (StartClockFrom): `sound`
  // is then the stream the demuxer opened later must find, in a file of `streams` streams.
  FfmpegAudioEngine(std::string path, FormatContextPtr ctx, CodecContextPtr codec, int stream,
                    unsigned streams, SoundIdentity sound, AVSampleFormat outFormat,
                    const AudioFormat& format, int uniformPacketSamples)
      : path_(std::move(path)),
        ctx_(std::move(ctx)),
        codec_(std::move(codec)),
        stream_(stream),
        streams_(streams),
        sound_(std::move(sound)),
        outFormat_(outFormat),
        format_(format),
        blockAlign_(format.channels * format.bitsPerSample / 8),
        uniformPacketSamples_(uniformPacketSamples),
        packet_(av_packet_alloc()),
        frame_(av_frame_alloc()),
        passThrough_(IsPassThrough(codec_.get(), outFormat)) {}

  bool Allocated() const { return packet_ && frame_; }

  // Packets that already hold the output (interleaved s16le or u8; the channels keep their
  // order either way) are the decoder's output byte for byte: they are copied into the sample
  // as they are, which spares the decoder's copy and the converter's.
  static bool IsPassThrough(const AVCodecContext* codec, AVSampleFormat outFormat) {
    return (codec->codec_id == AV_CODEC_ID_PCM_S16LE && outFormat == AV_SAMPLE_FMT_S16) ||
           (codec->codec_id == AV_CODEC_ID_PCM_U8 && outFormat == AV_SAMPLE_FMT_U8);
  }

  const AudioFormat& Format() const override { return format_; }

  // Sets media time 0: the video's first frame (absolute 100-ns units) when there is video,
  // else the first decoded sample. Leaves the stream at its start.
  // `unread`: the demuxer has read nothing since it was opened (no count was made on it), and
  // stands where a reopen would put it.
  HRESULT StartClock(bool hasVideo, int64_t videoZeroUnits, bool unread) {
    if (unread)
      ResetState();
    else if (HRESULT hr = Reopen(); FAILED(hr))
      return hr;
    if (HRESULT hr = DecodeFirstFrame(); FAILED(hr)) return hr;
    SetClock(hasVideo, videoZeroUnits, havePending_ ? pendingStart_ : SoundFacts::kNoFirstFrame);
    return S_OK;
  }

  // As StartClock, with the first frame's start an earlier reading of the file found: the
  // demuxer, whose open reads a long film's whole index, is opened by the first seek or read
  // (OpenDeferred), so that an open which only asks for the format never reads it.
  // `version`: the file as the facts describe it; a file changed before the first read fails
  // that read, and every later one.
  void StartClockFrom(bool hasVideo, int64_t videoZeroUnits, int64_t firstFrameStart,
                      const FileVersion& version) {
    SetClock(hasVideo, videoZeroUnits, firstFrameStart);
    deferredVersion_ = version;
  }

  // Where the first frame StartClock decoded starts (SoundFacts::kNoFirstFrame: none).
  int64_t FirstFrameStart() const {
    return havePending_ ? pendingStart_ : SoundFacts::kNoFirstFrame;
  }

  HRESULT Seek(int64_t mediaTime) override {
    if (HRESULT hr = OpenDeferred(); FAILED(hr)) return hr;
    // At or before the first sample: the start, byte for byte as the first reading has it.
    // Compared in media time, so that INT64_MIN is a valid "from the start".
    if (mediaTime <= av_rescale(firstSample_ - zeroSample_, 10000000, format_.sampleRate)) {
      if (HRESULT hr = Rewind(); FAILED(hr)) return hr;
      return S_OK;
    }
    // Negative times are allowed: audio that starts before the first video frame has them.
    int64_t target = zeroSample_ + av_rescale(mediaTime, format_.sampleRate, 10000000);
    const AVStream* st = ctx_->streams[stream_];
    int64_t preroll = kPrerollUnits;
    for (int attempt = 0; attempt < kMaxSeekAttempts; ++attempt, preroll *= 10) {
      int64_t startUnits = av_rescale(target, 10000000, format_.sampleRate) - preroll;
      bool fromStart = attempt == kMaxSeekAttempts - 1 || startUnits <= 0;
      if (fromStart) {
        if (HRESULT hr = Rewind(); FAILED(hr)) return hr;
      } else {
        int64_t ts = FromMediaUnits(startUnits, st->time_base);
        if (av_seek_frame(ctx_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) continue;
        ResetDecoder();
      }
      trimTo_ = target;
      // Prove the landing: decoding must start at or before the target, else go further back.
      HRESULT hr = DecodeNext();
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) {
        if (fromStart) return S_OK;  // nothing at or after the target: the end
        continue;
      }
      if (pendingStart_ <= target || fromStart) {
        havePending_ = true;
        return S_OK;
      }
    }
    return E_FAIL;
  }

  HRESULT NextChunk(SampleBuffer* pcm, int64_t* mediaTime) override {
    return Produce(pcm, mediaTime, false);
  }

  HRESULT AppendChunk(SampleBuffer* pcm, int64_t* mediaTime) override {
    return Produce(pcm, mediaTime, true);
  }

 private:
  // Decoded frames are converted straight into `pcm` (at its end when appending), so each
  // sample byte is written once on its way from the decoder to the delivered sample. Only a
  // frame decoded ahead by StartClock or Seek waits in pending_.
  HRESULT Produce(SampleBuffer* pcm, int64_t* mediaTime, bool append) {
    if (!pcm) return E_POINTER;
    if (HRESULT hr = OpenDeferred(); FAILED(hr)) return hr;
    const size_t base = append ? pcm->size() : 0;
    for (;;) {
      if (havePending_) {
        havePending_ = false;
        pcm->resize(base);
        pcm->insert(pcm->end(), pending_.begin(), pending_.end());
      } else {
        pcm->resize(base);
        HRESULT hr = DecodeNext(pcm);
        if (hr != S_OK) {
          pcm->resize(base);
          return hr;
        }
      }
      // Trim what lies before the seek target, by the decoded timestamp.
      int64_t skip = trimTo_ == INT64_MIN ? 0 : std::max<int64_t>(0, trimTo_ - pendingStart_);
      int64_t samples = static_cast<int64_t>(pcm->size() - base) / blockAlign_;
      if (skip >= samples) continue;
      trimTo_ = INT64_MIN;
      if (skip > 0)
        pcm->erase(pcm->begin() + static_cast<ptrdiff_t>(base),
                   pcm->begin() + static_cast<ptrdiff_t>(base + skip * blockAlign_));
      if (mediaTime)
        *mediaTime = av_rescale(pendingStart_ + skip - zeroSample_, 10000000, format_.sampleRate);
      return S_OK;
    }
  }

  // Media time 0 and the first sample's time, from the first frame's start on the sample
  // clock (SoundFacts::kNoFirstFrame when nothing decodes).
  void SetClock(bool hasVideo, int64_t videoZeroUnits, int64_t firstFrameStart) {
    const bool decodes = firstFrameStart != SoundFacts::kNoFirstFrame;
    if (hasVideo)
      zeroSample_ = av_rescale(videoZeroUnits, format_.sampleRate, 10000000);
    else if (decodes)
      zeroSample_ = firstFrameStart;
    firstSample_ = decodes ? firstFrameStart : zeroSample_;
    format_.endTime =
        av_rescale(firstSample_ - zeroSample_, 10000000, format_.sampleRate) + format_.duration;
  }

  // The first frame, from the start of the stream: the sample grid, the first packet (which
  // proves a rewind) and the clock without video. It waits in pending_.
  HRESULT DecodeFirstFrame() {
    recordFirstPacket_ = true;
    const HRESULT hr = DecodeNext();
    recordFirstPacket_ = false;
    if (FAILED(hr)) return hr;
    havePending_ = hr == S_OK;
    return S_OK;
  }

  // For a clock started from the facts: the demuxer, opened on the file, and the first frame,
  // which must start where the facts say (else the file is no longer the one they describe,
  // and every later call fails as this one).
  HRESULT OpenDeferred() {
    if (ctx_ || FAILED(deferredFailure_)) return deferredFailure_;
    deferredFailure_ = E_FAIL;
    FileVersion now;
    if (!FileVersionOf(path_, &now) || !(now == deferredVersion_)) {
      LogLine("cannot read the sound of " + path_ + ": the file changed since it was opened");
      return deferredFailure_;
    }
    FormatContextPtr fresh;
    if (HRESULT hr = OpenSoundDemuxer(&fresh); FAILED(hr)) return deferredFailure_ = hr;
    if (!SameSound(fresh->streams[stream_]->codecpar)) return deferredFailure_;
    ctx_ = std::move(fresh);
    ResetState();
    if (HRESULT hr = DecodeFirstFrame(); FAILED(hr)) return deferredFailure_ = hr;
    if (FirstFrameStart() != firstSample_) return deferredFailure_;
    return deferredFailure_ = S_OK;
  }

  // Whether `par` is the sound the decoder was opened for.
  bool SameSound(const AVCodecParameters* par) const { return SoundIdentity(par) == sound_; }

  // What identifies the stream's first packet, so that a seek back to the start is proven.
  struct PacketMark {
    int64_t pos = -1, pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
    int size = -1;
    std::vector<uint8_t> skipSamples;  // the priming/padding side data it carries, if any
    bool operator==(const PacketMark&) const = default;
  };

  static PacketMark MarkOf(const AVPacket* p) {
    PacketMark mark{p->pos, p->pts, p->dts, p->size, {}};
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip) mark.skipSamples.assign(skip, skip + size);
    return mark;
  }

  // Back to the very first sample, in the state the first reading started from: the demuxer
  // at the stream's first packet, a decoder opened afresh (a flushed one keeps state a new one
  // lacks: AAC's noise generator, MP2's rounding feedback, the priming skip) and the sample
  // grid unknown. A seek to the first packet is tried first and proven by the packet that
  // comes out (an MP4 seeked to 0 lands after its priming packet, for one); the file is
  // opened afresh when it cannot be proven.
  HRESULT Rewind() {
    if (firstPacket_.size >= 0) {
      CodecContextPtr decoder;
      if (HRESULT hr = OpenDecoder(ctx_->streams[stream_], 1, &decoder); FAILED(hr)) return hr;
      codec_ = std::move(decoder);
      ResetState();
      if (SeekToFirstPacket()) {
        replayFirst_ = true;  // packet_ holds it
        return S_OK;
      }
    }
    return Reopen();
  }

  // Seeks to the first packet and reads it into packet_; true when it is the one the first
  // reading began with.
  bool SeekToFirstPacket() {
    const int64_t ts = firstPacket_.dts != AV_NOPTS_VALUE ? firstPacket_.dts : firstPacket_.pts;
    if (ts == AV_NOPTS_VALUE || av_seek_frame(ctx_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0)
      return false;
    for (;;) {
      av_packet_unref(packet_.get());
      if (av_read_frame(ctx_.get(), packet_.get()) < 0) return false;
      if (packet_->stream_index != stream_) continue;
      if (MarkOf(packet_.get()) == firstPacket_) return true;
      av_packet_unref(packet_.get());
      return false;
    }
  }

  // A demuxer on the file that reads only the sound stream; E_FAIL when the file no longer has
  // the streams it had.
  HRESULT OpenSoundDemuxer(FormatContextPtr* out) const {
    FormatContextPtr fresh;
    if (HRESULT hr = OpenInput(path_, &fresh); FAILED(hr)) return hr;
    if (fresh->nb_streams != streams_) return E_FAIL;
    for (unsigned i = 0; i < fresh->nb_streams; ++i)
      if (static_cast<int>(i) != stream_) fresh->streams[i]->discard = AVDISCARD_ALL;
    *out = std::move(fresh);
    return S_OK;
  }

  // Opens the file and the decoder afresh: the state of the first reading by construction.
  HRESULT Reopen() {
    FormatContextPtr fresh;
    if (HRESULT hr = OpenSoundDemuxer(&fresh); FAILED(hr)) return hr;
    CodecContextPtr decoder;
    if (HRESULT hr = OpenDecoder(fresh->streams[stream_], 1, &decoder); FAILED(hr)) return hr;
    ctx_ = std::move(fresh);
    codec_ = std::move(decoder);
    ResetState();
    return S_OK;
  }

  // The per-reading state of a new decoder at the start of the stream. The sample grid stays:
  // it belongs to the stream.
  void ResetState() {
    ResetDecoder();
    fromStreamStart_ = true;
    trimTo_ = INT64_MIN;
    inFormat_ = AV_SAMPLE_FMT_NONE;
    inRate_ = 0;
    av_channel_layout_uninit(&inLayout_);
  }

  void ResetDecoder() {
    avcodec_flush_buffers(codec_.get());
    demuxEnded_ = false;
    havePending_ = false;
    replayFirst_ = false;
    av_packet_unref(packet_.get());
    nextSample_ = INT64_MIN;
    swr_.reset();
  }

  // Decodes the next frame, appended to *out as interleaved output (pending_ when null,
  // replacing it), and sets pendingStart_ (its first sample's position on the stream's sample
  // clock). S_FALSE at the end.
  HRESULT DecodeNext(SampleBuffer* out = nullptr) {
    if (!out) {
      out = &pending_;
      pending_.clear();
    }
    const size_t base = out->size();
    for (;;) {
      int err = avcodec_receive_frame(codec_.get(), frame_.get());
      if (err == 0) {
        HRESULT hr = Interleave(out);
        av_frame_unref(frame_.get());
        if (FAILED(hr)) return hr;
        if (out->size() == base) continue;
        return S_OK;
      }
      if (err == AVERROR_EOF) return S_FALSE;
      if (err != AVERROR(EAGAIN)) return E_FAIL;
      if (demuxEnded_) return S_FALSE;
      for (;;) {
        if (replayFirst_) {
          replayFirst_ = false;  // the first packet, already read by the rewind
        } else if (av_read_frame(ctx_.get(), packet_.get()) < 0) {
          demuxEnded_ = true;
          avcodec_send_packet(codec_.get(), nullptr);
          break;
        }
        PacketUnref unref(packet_.get());
        if (packet_->stream_index != stream_) continue;
        if (recordFirstPacket_) {
          firstPacket_ = MarkOf(packet_.get());
          recordFirstPacket_ = false;
        }
        if (passThrough_ &&
            !av_packet_get_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, nullptr)) {
          // Whole sample frames only, as the decoder would give them.
          const int frames = packet_->size / blockAlign_;
          if (frames == 0) continue;
          const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
          const size_t bytes = static_cast<size_t>(frames) * blockAlign_;
          const size_t base = out->size();
          out->resize(base + bytes);
          std::memcpy(out->data() + base, packet_->data, bytes);
          Place(ts, frames, frames);
          return S_OK;
        }
        // A damaged packet is skipped by the decoder; the stream goes on.
        if (avcodec_send_packet(codec_.get(), packet_.get()) == AVERROR(ENOMEM))
          return E_OUTOFMEMORY;
        break;
      }
    }
  }

  // Converts frame_ onto the end of *out.
  HRESULT Interleave(SampleBuffer* out) {
    const AVFrame* f = frame_.get();
    if (!swr_ || f->format != inFormat_ || f->sample_rate != inRate_ ||
        av_channel_layout_compare(&f->ch_layout, &inLayout_) != 0) {
      if (HRESULT hr = SetUpResampler(f); FAILED(hr)) return hr;
    }
    int capacity = swr_get_out_samples(swr_.get(), f->nb_samples);
    if (capacity < 0) return E_FAIL;
    const size_t base = out->size();
    out->resize(base + static_cast<size_t>(capacity) * blockAlign_);
    uint8_t* planes[1] = {out->data() + base};
    int got = swr_convert(swr_.get(), planes, capacity,
                          const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) {
      out->resize(base);
      return E_FAIL;
    }
    out->resize(base + static_cast<size_t>(got) * blockAlign_);
    Place(f->best_effort_timestamp, f->nb_samples, got);
    return S_OK;
  }

  // Sets pendingStart_ for a chunk of `got` output frames decoded from `inSamples` that the
  // stream stamped `ts` (its time base; AV_NOPTS_VALUE: right after the previous chunk).
  void Place(int64_t ts, int inSamples, int got) {
    const AVStream* st = ctx_->streams[stream_];
    int64_t start = ts != AV_NOPTS_VALUE
                        ? av_rescale_q(ts, st->time_base, AVRational{1, format_.sampleRate})
                        : nextSample_;
    if (start == INT64_MIN) start = 0;
    // Timestamps on a coarser clock (90 kHz in MPEG) put a frame up to a sample off its true
    // start; codecs with fixed-size frames lie on a grid from the first frame's end. So do the
    // packets of a stream whose packets all decode to the same count, and there the stamps can
    // be much further off: AVI gives block ADPCM times from the header's rounded byte rate
    // (drifting by tens of samples over a minute), and DVD LPCM stamps the first audio frame
    // that begins in the packet (up to 1/600 s late). The sample count is exact, so while a
    // stamp is within half a packet of the grid, the grid is the time.
    const int frameSize = ctx_->streams[stream_]->codecpar->frame_size;
    const int64_t step = frameSize > 0 ? frameSize : uniformPacketSamples_;
    const int64_t maxStampError = frameSize > 0 ? 2 : (step - 1) / 2;  // samples
    // The first frame of the stream stays where its timestamp puts it, as in the first reading.
    const bool snap = step > 0 && gridOrigin_ != INT64_MIN && !fromStreamStart_ &&
                      (frameSize > 0 || inSamples <= step);
    fromStreamStart_ = false;
    if (snap) {
      int64_t steps = (start - gridOrigin_ + (start >= gridOrigin_ ? step / 2 : -step / 2)) / step;
      int64_t snapped = gridOrigin_ + steps * step;
      if (std::llabs(snapped - start) <= maxStampError) start = snapped;
    }
    pendingStart_ = start;
    nextSample_ = start + got;
    if (gridOrigin_ == INT64_MIN) gridOrigin_ = nextSample_;
  }

  HRESULT SetUpResampler(const AVFrame* f) {
    AVChannelLayout inLayout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&inLayout, &f->ch_layout);
    // The channels stay as the stream orders them (quad stays quad, as ffmpeg's raw PCM has
    // it): mapping them onto the standard layout of their count would remix them. Only a
    // stream whose channel count changes is mixed to the count the format announced.
    AVChannelLayout outLayout{};
    if (inLayout.nb_channels == format_.channels)
      av_channel_layout_copy(&outLayout, &inLayout);
    else
      av_channel_layout_default(&outLayout, format_.channels);
    SwrContext* raw = nullptr;
    int err =
        swr_alloc_set_opts2(&raw, &outLayout, outFormat_, format_.sampleRate, &inLayout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    SwrPtr swr(raw);
    if (err < 0 || swr_init(swr.get()) < 0) return E_FAIL;
    swr_ = std::move(swr);
    inFormat_ = f->format;
    inRate_ = f->sample_rate;
    av_channel_layout_uninit(&inLayout_);
    av_channel_layout_copy(&inLayout_, &f->ch_layout);
    return S_OK;
  }

 public:
  ~FfmpegAudioEngine() override { av_channel_layout_uninit(&inLayout_); }

 private:
  const std::string path_;
  FormatContextPtr ctx_;
  CodecContextPtr codec_;
  const int stream_;
  const unsigned streams_;  // in the file
  const SoundIdentity sound_;
  // S_OK once OpenDeferred has opened the demuxer (or when Create did); the failure it met.
  HRESULT deferredFailure_ = S_OK;
  FileVersion deferredVersion_;  // see StartClockFrom
  const AVSampleFormat outFormat_;
  AudioFormat format_;
  const int blockAlign_;
  const int uniformPacketSamples_;  // see CountSamples; 0 when packets differ
  int64_t zeroSample_ = 0;          // media time 0 on the stream's sample clock
  int64_t firstSample_ = 0;         // the first sample the first reading delivers, same clock
  PacketMark firstPacket_;          // the stream's first packet (size -1 until read)
  bool recordFirstPacket_ = false;  // the first reading: remember the first packet
  bool replayFirst_ = false;        // packet_ holds the first packet, read by Rewind
  PacketPtr packet_;                // reused for every read
  FramePtr frame_;                  // reused for every decoded frame
  const bool passThrough_;          // see IsPassThrough
  SwrPtr swr_;                      // interleaves/converts; rebuilt when the input format changes
  int inFormat_ = AV_SAMPLE_FMT_NONE, inRate_ = 0;
  AVChannelLayout inLayout_{};
  SampleBuffer pending_;  // the decoded frame not yet handed out (capacity reused)
  int64_t pendingStart_ = 0;
  bool havePending_ = false;
  bool demuxEnded_ = false;
  int64_t nextSample_ = INT64_MIN;  // where a frame without timestamp starts
  int64_t gridOrigin_ = INT64_MIN;  // end of the stream's first frame, on the sample clock
  bool fromStreamStart_ = false;    // the next frame decoded is the stream's first
  int64_t trimTo_ = INT64_MIN;      // after a seek: the first sample to deliver
};

}  // namespace

HRESULT AudioEngine::Create(const std::string& utf8Path, int streamIndex,
                            std::unique_ptr<AudioEngine>* engine, OpenedFilePtr opened) {
  if (!engine) return E_POINTER;
  engine->reset();
  SoundFacts facts;
  const bool known = KnownSoundFacts(utf8Path, streamIndex, &facts);
  // What an earlier reading learnt spares this one every read of the stream: the parameters
  // then come from the quickest open there is (our reading of a long film's index), and the
  // demuxer that reads the sound waits for the first seek or read.
  const bool fromFacts =
      known && facts.samples >= 0 && facts.firstFrameStart != SoundFacts::kNoFirstFrame;
  FormatContextPtr ctx;
  if (HRESULT hr = TakeOrOpenInput(utf8Path, std::move(opened), &ctx,
                                   fromFacts ? IndexReading::Ours : IndexReading::Demuxer);
      FAILED(hr))
    return hr;
  // Deferred only where the open was our reading of the index: a plain demuxer, open
  // already, is read from as it is.
  FileVersion version;
  const bool deferred =
      fromFacts && OwnInputOf(ctx.get()) != nullptr && FileVersionOf(utf8Path, &version);
  // Our reading of the index serves the video only: the sound is read through the demuxer's.
  if (!deferred && OwnInputOf(ctx.get()) != nullptr) {
    if (HRESULT hr = OpenInput(utf8Path, &ctx); FAILED(hr)) return hr;
  }
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams) ||
      ctx->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    return RefuseOpen(E_INVALIDARG, utf8Path, "no sound stream " + std::to_string(streamIndex));
  const AVStream* stream = ctx->streams[streamIndex];
  CodecContextPtr codec;
  if (HRESULT hr = OpenDecoder(stream, 1, &codec); FAILED(hr))
    return RefuseOpen(
        hr, utf8Path,
        std::string("no decodable sound (") + avcodec_get_name(stream->codecpar->codec_id) + ")");
  if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0)
    return RefuseOpen(VFW_E_INVALIDMEDIATYPE, utf8Path, "sound without a rate or channels");
  AudioFormat format;
  format.sampleRate = codec->sample_rate;
  format.channels = codec->ch_layout.nb_channels;
  bool eightBit = codec->sample_fmt == AV_SAMPLE_FMT_U8 || codec->sample_fmt == AV_SAMPLE_FMT_U8P;
  format.bitsPerSample = eightBit ? 8 : 16;

  // Only our stream is read from here on: counting first, from the start of the freshly
  // opened file; then the video's first frame, on a demuxer of its own. What an earlier
  // reading of the same file learnt spares both (the count reads the whole file).
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex) ctx->streams[i]->discard = AVDISCARD_ALL;
  FileVersion before;
  bool versioned = false;
  int64_t readFrom = 0;
  if (!known) {
    versioned = FileVersionOf(utf8Path, &before);
    readFrom = WallClockNs();
    facts.samples =
        CountSamples(ctx.get(), streamIndex, format.sampleRate, &facts.uniformPacketSamples);
    FormatContextPtr probe;
    if (SUCCEEDED(OpenInput(utf8Path, &probe)))
      facts.hasVideo = FindVideoZero(utf8Path, probe.get(), &facts.zero);
  }
  int64_t samples = facts.samples;
  int uniformPacketSamples = facts.uniformPacketSamples;
  // Stamps on the sample clock itself are exact, and there the packets are the demuxer's own
  // cut (WAV, PCM in AVI), which a seek may place anywhere: no grid. Only the container's own
  // units on another clock (AVI blocks, MPEG PES packets) keep their grid.
  if (av_cmp_q(stream->time_base, AVRational{1, format.sampleRate}) == 0) uniformPacketSamples = 0;
  const int64_t zero = facts.zero;
  const bool hasVideo = facts.hasVideo;
  if (samples < 0 && stream->duration != AV_NOPTS_VALUE)
    samples = av_rescale_q(stream->duration, stream->time_base, AVRational{1, format.sampleRate});
  format.duration = av_rescale(std::max<int64_t>(0, samples), 10000000, format.sampleRate);

  const unsigned streams = ctx->nb_streams;
  SoundIdentity sound(stream->codecpar);
  if (deferred) ctx.reset();  // our reading of the index: for the parameters only
  auto impl = std::make_unique<FfmpegAudioEngine>(
      utf8Path, std::move(ctx), std::move(codec), streamIndex, streams, std::move(sound),
      eightBit ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16, format, uniformPacketSamples);
  if (!impl->Allocated()) return E_OUTOFMEMORY;
  if (deferred) {
    impl->StartClockFrom(hasVideo, zero, facts.firstFrameStart, version);
  } else {
    if (HRESULT hr = impl->StartClock(hasVideo, zero, known); FAILED(hr)) return hr;
    facts.firstFrameStart = impl->FirstFrameStart();
    if (versioned) KeepSoundFacts(utf8Path, streamIndex, before, readFrom, facts);
  }
  *engine = std::move(impl);
  return S_OK;
}

}  // namespace vkp::engine
