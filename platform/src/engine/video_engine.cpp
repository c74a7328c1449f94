// VideoEngine on FFmpeg: frame-exact positioning proven against the FrameIndex.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/bgr_converter.h"
#include "engine/frame_index.h"
#include "engine/idle_engines.h"
#include "engine/index_cache.h"
#include "engine/input_file.h"
#include "engine/keyframe_check.h"
#include "engine/leading_pictures.h"
#include "engine/log_sink.h"
#include "engine/mp4_table_input.h"
#include "engine/pictureless_packets.h"
#include "engine/unneeded_pictures.h"
#include "vkplatform/dshow.h"

namespace vkp::engine {

class DecodedPicture {
 public:
  FramePtr frame{av_frame_alloc()};
};

void DecodedPictureDeleter::operator()(DecodedPicture* picture) const {
  delete picture;
}

HRESULT VideoEngine::NextFrame(uint8_t* buffer, int64_t* mediaTime) {
  if (!buffer) return E_POINTER;
  PicturePtr picture;
  const HRESULT hr = NextPicture(&picture, mediaTime);
  return hr == S_OK ? ConvertPicture(*picture, buffer) : hr;
}

namespace {

// Attempts at positioning for one frame, each from an earlier keyframe than the last.
constexpr int kMaxPositionAttempts = 4;
// Packets fed past the keyframe without seeing its picture before we stop trusting the start
// (decoder reordering and frame threads delay output by far less).
constexpr int kMaxAnchorDelay = 64;
// Packets read looking for the first keyframe packet before the quick check of the open gives
// up (and the full check decides).
constexpr int kMaxKeyframeSearchReads = 256;
// Damaged packets in a row the decoder may refuse before decoding is taken to have failed.
constexpr int kMaxDecodeErrorsInRow = 64;

class FfmpegVideoEngine final : public VideoEngine, public IdleEngine {
 public:
  // `ctxAtStart`: nothing has been read through `ctx` since it was opened.
  FfmpegVideoEngine(std::string path, FormatContextPtr ctx, CodecContextPtr codec, FrameIndex index,
                    int stream, const VideoFormat& format, int convertThreads, bool frameThreaded,
                    int decoderThreads, bool verifyKeyframes, bool ctxAtStart)
      : path_(std::move(path)),
        ctx_(std::move(ctx)),
        tables_(OwnInputOf(ctx_.get())),
        ctxAtStart_(ctxAtStart),
        codec_(std::move(codec)),
        index_(std::move(index)),
        stream_(stream),
        byteSeek_(std::strcmp(ctx_->iformat->name, "mpeg") == 0 ||
                  std::strcmp(ctx_->iformat->name, "mpegvideo") == 0),
        seekByPts_((ctx_->iformat->flags & AVFMT_SEEK_TO_PTS) != 0),
        format_(format),
        frameThreaded_(frameThreaded),
        decoderThreads_(decoderThreads),
        verifyKeyframes_(verifyKeyframes),
        keyVerdict_(verifyKeyframes ? index_.packets().size() : 0, int8_t{0}),
        skipsUnneeded_(index_.identity() == FrameIdentity::ByPacket
                           ? SkipsNonReferenceByPacket(ctx_->streams[stream]->codecpar->codec_id)
                           : SkipsBPicturesByCount(ctx_->streams[stream]->codecpar->codec_id)),
        convertThreads_(convertThreads),
        converter_(format.width, format.height, format.stride, convertThreads),
        packet_(av_packet_alloc()),
        frame_(av_frame_alloc()),
        held_(av_frame_alloc()) {}

  bool Allocated() const { return packet_ && frame_ && held_; }

  // Whether the decoder makes pictures of this stream at all: garbage in its configuration
  // makes none, and every frame of such a file would fail only after decoding the whole file.
  // First the first keyframe packet alone on a one-thread decoder: one picture's work, where
  // the engine's frame-threaded decoder shows its first picture only after a packet per
  // thread (a dozen decodes and their buffers, for every open, whatever frame is asked).
  // Failing that, decodes from the first keyframe until a picture comes out, and keeps it for
  // the first request; then from the middle, in case only the first GOP is damaged (a start
  // that never shows its keyframe's picture is given up early). The answer is remembered with
  // the index, so a later open of the file skips this.
  bool DecodesPictures() {
    if (index_.PicturesDecode()) return true;
    if (FirstKeyframeMakesPicture()) {
      index_.NotePicturesDecode();
      return true;
    }
    for (size_t slot : {size_t{0}, index_.frameCount() / 2}) {
      ProduceSlot(slot);
      if (decodedAny_) break;
    }
    if (decodedAny_) index_.NotePicturesDecode();
    return decodedAny_;
  }

  // Whether a fresh engine would behave as this one after Idle and Reuse: one that gave a
  // frame up keeps what it learnt of a damaged file, so it is not handed on.
  bool Reusable() const { return failure_.empty() && ctx_ && codec_; }

  // Before it is kept idle: every picture reference of ours given back, the decoder left as it
  // is. A frame-threaded decoder is still finishing the pictures it was handed, one per
  // thread, and a flush waits for them all: on the closing thread that was the larger part of
  // a page read's close (more so the more cores). The take-over flushes it instead, when
  // those pictures are long done, and dropping the engine frees them. Their buffers stay
  // allocated either way, since a flushed decoder keeps them pooled.
  void Idle() {
    ForgetDecoding(-1);
    positioned_ = false;
    av_frame_unref(held_.get());
    av_frame_unref(frame_.get());
    av_packet_unref(packet_.get());
  }

  // When an engine Create takes it over: as a fresh engine, position at the first frame and
  // unknown to the demuxer, counters and failure reset, the conversion threads as made.
  // Called while no conversion runs. The decoder is flushed by the repositioning that comes
  // before any packet is fed (positioned_ is false), as late as possible, so that the
  // pictures it was finishing when kept have had the open's time to come out.
  void Reuse() {
    ForgetDecoding(-1);
    codec_->skip_frame = AVDISCARD_DEFAULT;
    positioned_ = false;
    nextSlot_ = 0;
    decodedPictures_ = 0;
    failure_.clear();
    outcome_.clear();
    seekAstray_ = false;
    skipping_ = false;
    targetSlot_ = -1;
    seekError_ = decodeError_ = 0;
    // The conversion threads return to those it was made with, unless the new reader sets
    // its own before converting: most readers set the same count as the last one, and
    // changing it rebuilds the scaler (and its slice threads) for nothing.
    threadsAsMade_ = true;
  }

  const VideoFormat& Format() const override { return format_; }
  bool FrameThreadedDecoder() const override { return frameThreaded_; }
  void SetConversionThreads(int threads) override {
    threadsAsMade_ = false;
    converter_.SetThreads(threads);
  }
  std::string LastFailure() const override { return failure_; }
  uint64_t DecodedPictures() const override { return decodedPictures_; }

  HRESULT Seek(int64_t mediaTime) override {
    if (mediaTime >= format_.duration) {
      nextSlot_ = index_.frameCount();
      return S_OK;
    }
    nextSlot_ = index_.SlotAt(mediaTime);
    return S_OK;
  }

  HRESULT NextPicture(PicturePtr* picture, int64_t* mediaTime) override {
    if (!picture) return E_POINTER;
    if (nextSlot_ >= index_.frameCount()) return S_FALSE;
    if (HRESULT hr = ProduceSlot(nextSlot_); hr != S_OK) {
      // The stream ends at a frame that cannot be made: a frame after it, delivered next,
      // would be counted as this one. A seek starts again anywhere.
      nextSlot_ = index_.frameCount();
      return hr;
    }
    if (!*picture) picture->reset(new (std::nothrow) DecodedPicture);
    if (!*picture || !(*picture)->frame) return E_OUTOFMEMORY;
    AVFrame* frame = (*picture)->frame.get();
    av_frame_unref(frame);
    // A reference, not a copy: repeats of the held picture share its buffers.
    if (av_frame_ref(frame, held_.get()) < 0) return E_OUTOFMEMORY;
    if (mediaTime) *mediaTime = index_.SlotTime(nextSlot_);
    ++nextSlot_;
    return S_OK;
  }

  HRESULT ConvertPicture(DecodedPicture& picture, uint8_t* buffer) override {
    if (!buffer) return E_POINTER;
    AVFrame* frame = picture.frame.get();
    if (!frame || !frame->buf[0]) return E_FAIL;
    if (threadsAsMade_) {
      threadsAsMade_ = false;
      converter_.SetThreads(convertThreads_);
    }
    const bool converted = converter_.Convert(frame, buffer);
    // Converted, the picture is of no further use: its buffers go back to the decoder's pool
    // now instead of when NextPicture reuses the object. Otherwise every sample of the pump
    // (delivered or waiting) keeps a 1080p picture (3 MB) out of the pool, which the decoder
    // then replaces with fresh ones. The pool is thread-safe, and this thread has just read
    // the bytes, so the release is ordered after the read.
    av_frame_unref(frame);
    return converted ? S_OK : E_FAIL;
  }

 private:
  enum class Pull { Frame, End, Overshoot, Failed, FalseKey };

  // Keeps (and logs) why frame n was given up.
  void GiveUp(size_t n, const std::string& why) {
    failure_ = "frame " + std::to_string(n) + ": " + why;
    LogLine(failure_);
  }

  // Makes held_ the picture of slot n. E_FAIL when it cannot be produced (LastFailure says
  // why).
  HRESULT ProduceSlot(size_t n) {
    const bool byPacket = index_.identity() == FrameIdentity::ByPacket;
    const int want = byPacket ? index_.PictureOfSlot(n) : -1;
    const int wantSlot = byPacket ? index_.packets()[want].slot : static_cast<int>(n);
    if (heldSlot_ >= 0 && (byPacket ? heldPacket_ == want : heldSlot_ == wantSlot)) return S_OK;

    int key = StartFor(n, -1);
    if (key < 0) {
      GiveUp(n, "no keyframe at or before it");
      return E_FAIL;
    }
    // Decode forward when the target is ahead of what we hold and no later keyframe than the
    // one it needs has been passed; otherwise seek.
    bool forward = positioned_ && heldSlot_ < wantSlot && key <= lastFed_;
    std::string outcome;
    int attempts = 0;
    seekAstray_ = false;
    while (attempts < kMaxPositionAttempts) {
      ++attempts;
      // Pictures before the target are left undecoded on the first try only: should a
      // decoder need one after all, the retry decodes everything.
      skipping_ = skipsUnneeded_ && attempts == 1;
      if (!forward && !Reposition(key)) {
        outcome = "seeking to keyframe packet " + std::to_string(key) + " failed (" +
                  ErrorText(seekError_) + ")";
        seekAstray_ = true;
        break;
      }
      forward = false;
      const Pull result = DecodeTo(wantSlot, want);
      if (result == Pull::Frame) return S_OK;
      if (result == Pull::Failed) return DecoderFailed(n);
      outcome = outcome_;
      // A flag found false costs no attempt: each is found once, and the next start is earlier.
      if (result == Pull::FalseKey) --attempts;
      // Retry from further back (a bounded number of times: a picture that does not decode,
      // at the cut end of a file, must not cost a decode from the start on every request).
      const int earlier = StartFor(n, startKey_);
      if (earlier < 0) break;
      key = earlier;
    }
    // A damaged index or chunk header can send the demuxer's seek astray (it skips packets
    // that a reading from the start returns). Last resort: a fresh demuxer on the file, read
    // forward to the keyframe, the way the index pass read it.
    const int nearest = StartFor(n, -1);
    if (seekAstray_ && ReadForwardFromStart(nearest)) {
      ++attempts;
      skipping_ = false;
      const Pull result = DecodeTo(wantSlot, want);
      if (result == Pull::Frame) return S_OK;
      if (result == Pull::Failed) return DecoderFailed(n);
      outcome += "; read from the start: " + outcome_;
    }
    positioned_ = false;
    GiveUp(n, outcome + " (keyframe packet " + std::to_string(nearest) + ", " +
                  std::to_string(attempts) + " attempt" + (attempts == 1 ? "" : "s") + ")");
    return E_FAIL;
  }

  HRESULT DecoderFailed(size_t n) {
    positioned_ = false;
    GiveUp(n, "the decoder failed (" + ErrorText(decodeError_) + ")");
    return E_FAIL;
  }

  // Decodes from where the demuxer is until the wanted picture is held (Pull::Frame),
  // decoding fails (Pull::Failed), or it will not come from this start (Pull::Overshoot, with
  // the cause in outcome_).
  Pull DecodeTo(int wantSlot, int want) {
    const bool byPacket = index_.identity() == FrameIdentity::ByPacket;
    targetSlot_ = wantSlot;
    for (;;) {
      const Pull result = PullFrame();
      if (result == Pull::Failed) return result;
      if (result == Pull::FalseKey) {
        outcome_ = "packet " + std::to_string(startKey_) +
                   " is flagged a keyframe but does not decode on its own";
        return result;
      }
      // End: the picture never came out; Overshoot: the demuxer landed past the keyframe.
      if (result == Pull::End) {
        outcome_ = "the stream ended before its picture came out";
        return Pull::Overshoot;
      }
      if (result == Pull::Overshoot) {
        outcome_ = "the demuxer did not return to keyframe packet " + std::to_string(startKey_);
        seekAstray_ = true;
        return result;
      }
      if (heldSlot_ == wantSlot && (!byPacket || heldPacket_ == want)) return Pull::Frame;
      if (heldSlot_ > wantSlot) {  // landed past the target: something was skipped
        outcome_ = "decoding from keyframe packet " + std::to_string(startKey_) + " went past it";
        return Pull::Overshoot;
      }
    }
  }

  // Reads the first keyframe packet and decodes it alone. When the picture is the keyframe's
  // own (by its position, as PullFrame identifies pictures) it is held for the first request:
  // a keyframe decodes to the same picture on any decoder that starts from it. The demuxer is
  // left unpositioned, so any other request seeks as after a jump.
  bool FirstKeyframeMakesPicture() {
    const int key = StartFor(0, -1);
    // A demuxer still at its start reads the first keyframe without a seek, which for some
    // (Matroska) reads the file's whole cue list first.
    if (key < 0 || (!(ctxAtStart_ && !tables_) && !Reposition(key))) return false;
    positioned_ = false;
    // Bounded: packets of other streams, or before the keyframe after a seek that lands early.
    for (int reads = 0; reads < kMaxKeyframeSearchReads; ++reads) {
      if (ReadPacket() < 0) return false;
      PacketUnref unref(packet_.get());
      if (packet_->stream_index != stream_ || packet_->size <= 0) continue;
      const int id = IdentifyPacket(packet_.get());
      if (id < 0 || id < key) continue;
      if (id > key) return false;
      RestorePalette(id);
      FramePtr picture = PictureAlone(ctx_->streams[stream_]->codecpar, packet_.get());
      if (!picture) return false;
      const IndexedPacket& kp = index_.packets()[key];
      if (kp.slot >= 0 && kp.pos >= 0 && picture->pkt_pos == kp.pos) {
        av_frame_unref(held_.get());
        av_frame_move_ref(held_.get(), picture.get());
        heldSlot_ = kp.slot;
        heldPacket_ = key;
      }
      decodedAny_ = true;
      return true;
    }
    return false;
  }

  // ByCount: whether a decoded picture is the keyframe's. By its position; a keyframe packet
  // without one, read forward from a fresh start, shows first (the decoder was flushed and
  // drops what would need an earlier picture).
  bool KeyframePicture(const AVFrame* frame) const {
    const int64_t pos = index_.packets()[startKey_].pos;
    if (pos >= 0) return frame->pkt_pos == pos;
    return sequential_ && landed_;
  }

  // Replaces the demuxer with a fresh one at the start of the file (with our reading of the
  // tables: goes back to the first packet), to be read forward to keyframe packet `key`
  // (FeedOne skips what comes before it).
  bool ReadForwardFromStart(int key) {
    if (key < 0) return false;
    if (tables_) {
      ResetDecoding(key);
      nextTablePacket_ = 0;
      sequential_ = true;
      positioned_ = true;
      return true;
    }
    FormatContextPtr fresh;
    if (FAILED(OpenInput(path_, &fresh)) || fresh->nb_streams != ctx_->nb_streams) return false;
    ctx_ = std::move(fresh);
    ResetDecoding(key);
    sequential_ = true;
    positioned_ = true;
    return true;
  }

  // The decoder and our bookkeeping as for a fresh start from keyframe packet `key`.
  void ResetDecoding(int key) {
    avcodec_flush_buffers(codec_.get());
    ForgetDecoding(key);
  }

  // Our bookkeeping as for a fresh start from keyframe packet `key`, the decoder untouched.
  void ForgetDecoding(int key) {
    // The held picture is forgotten below; keeping its buffers would make the decoder
    // allocate one more picture while it decodes up to the new target.
    av_frame_unref(held_.get());
    demuxEnded_ = false;
    landed_ = false;
    anchored_ = false;
    heldSlot_ = -1;
    heldPacket_ = -1;
    startKey_ = key;
    lastFed_ = -1;
    fedSinceKey_ = 0;
    sequential_ = false;
    nextSequential_ = 0;
    decodeErrorsInRow_ = 0;
    skippedUncounted_ = 0;
    skippedPackets_.clear();
  }

  // Seeks the demuxer to keyframe packet `key` and resets the decoder.
  bool Reposition(int key) {
    ctxAtStart_ = false;
    const IndexedPacket& kp = index_.packets()[key];
    ResetDecoding(key);
    if (tables_) {
      nextTablePacket_ = static_cast<size_t>(key);
      positioned_ = true;
      seekError_ = 0;
      return true;
    }
    int err = -1;
    if (byteSeek_ && kp.pos >= 0)
      err = av_seek_frame(ctx_.get(), -1, index_.ByteSeekTarget(key), AVSEEK_FLAG_BYTE);
    if (err < 0) {
      int64_t ts = seekByPts_ && kp.pts != AV_NOPTS_VALUE ? kp.pts : kp.dts;
      if (ts == AV_NOPTS_VALUE) ts = kp.pts;
      if (ts != AV_NOPTS_VALUE) err = av_seek_frame(ctx_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (err < 0 && kp.pos >= 0)
      err = av_seek_frame(ctx_.get(), -1, index_.ByteSeekTarget(key), AVSEEK_FLAG_BYTE);
    positioned_ = err >= 0;
    seekError_ = err;
    return positioned_;
  }

  // The next packet of the file into packet_: the demuxer's, or with our reading of the sample
  // tables, the next indexed packet of our stream. An FFmpeg error code at the end.
  int ReadPacket() {
    ctxAtStart_ = false;
    if (!tables_) return av_read_frame(ctx_.get(), packet_.get());
    if (nextTablePacket_ >= index_.packets().size()) return AVERROR_EOF;
    return tables_->ReadPacket(index_.packets()[nextTablePacket_++], stream_, packet_.get());
  }

  // The indexed packet this demuxed one is, -1 if unknown. The size must agree too: a parser
  // resynchronising after a byte seek emits fragments under a real packet's position and
  // timestamps.
  int IdentifyPacket(const AVPacket* p) const {
    int id = p->pos >= 0 ? index_.PacketAtPosition(p->pos) : -1;
    if (id < 0 && p->dts != AV_NOPTS_VALUE) id = index_.PacketAtDts(p->dts);
    return id >= 0 && index_.packets()[id].size == p->size ? id : -1;
  }

  // Sends the next packet of our stream to the decoder. Pull::Overshoot when the demuxer
  // landed past the keyframe.
  Pull FeedOne() {
    for (;;) {
      if (ReadPacket() < 0) {
        demuxEnded_ = true;
        avcodec_send_packet(codec_.get(), nullptr);  // drain what the decoder still holds
        return Pull::Frame;
      }
      PacketUnref unref(packet_.get());
      if (packet_->stream_index != stream_ || packet_->size <= 0) continue;
      if (index_.OutsideStreamData(packet_->pos)) continue;
      int id = IdentifyPacket(packet_.get());
      // Read forward from a fresh start, the demuxer returns the packets of the index pass in
      // its order: the count identifies those that carry neither a unique position nor a
      // unique decode time.
      if (sequential_) {
        const int counted = nextSequential_++;
        if (id < 0 && counted < static_cast<int>(index_.packets().size()) &&
            index_.packets()[counted].size == packet_->size)
          id = counted;
      }
      if (!landed_) {
        if (id < 0 || id < startKey_) continue;  // before the keyframe (or a partial packet)
        if (id > startKey_) return Pull::Overshoot;
        landed_ = true;
        RestorePalette(id);
        if (verifyKeyframes_ && !ConfirmKeyframe(id)) return Pull::FalseKey;
      }
      if (id >= 0) lastFed_ = id;
      ++fedSinceKey_;
      codec_->skip_frame = skipping_ && Unneeded(id) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      // A damaged packet is the decoder's problem: it reports it and we go on to the next.
      int err = avcodec_send_packet(codec_.get(), packet_.get());
      if (err == AVERROR(ENOMEM)) {
        decodeError_ = err;
        return Pull::Failed;
      }
      return Pull::Frame;
    }
  }

  // The keyframe to decode slot n from (strictly before packet `before` when >= 0), passing
  // over the flags found false. The first packet is always a start: it is where a decode of
  // the whole file starts too.
  int StartFor(size_t n, int before) const {
    int key = index_.KeyframeFor(n, before);
    while (verifyKeyframes_ && key > 0 && keyVerdict_[static_cast<size_t>(key)] < 0)
      key = index_.KeyframeFor(n, key);
    return key;
  }

  // Whether keyframe packet `id`, in packet_, is one (judged once per packet). The first
  // packet is decoded as a decode of the whole file does, delta or not: by a decoder that
  // holds nothing, since a flushed one may still hold the picture it made last.
  bool ConfirmKeyframe(int id) {
    int8_t& verdict = keyVerdict_[static_cast<size_t>(id)];
    if (verdict == 0)
      verdict = DecodesAlone(ctx_->streams[stream_]->codecpar, packet_.get()) ? 1 : -1;
    if (verdict > 0) return true;
    if (id != 0) return false;
    CodecContextPtr fresh;
    if (FAILED(OpenDecoder(ctx_->streams[stream_], decoderThreads_, &fresh))) return true;
    codec_ = std::move(fresh);
    return true;
  }

  // Whether packet `id`, in packet_, displays before the target and may go undecoded if the
  // decoder holds it for a non-reference picture. ByCount counts it as skipped here: the
  // output it would have made is the next one, which is numbered past it.
  bool Unneeded(int id) {
    if (id < 0 || id == startKey_) return false;
    const IndexedPacket& p = index_.packets()[static_cast<size_t>(id)];
    if (index_.identity() == FrameIdentity::ByPacket) return p.slot >= 0 && p.slot < targetSlot_;
    // Counting needs the decoder caught up to the picture before this one (anchored, and
    // every earlier B picture out or counted) and a decoded picture traceable to its packet,
    // so that one the decoder makes after all is not counted twice.
    if (!anchored_ || heldSlot_ + skippedUncounted_ + 1 >= targetSlot_) return false;
    if (p.pos < 0 || index_.PacketAtPosition(p.pos) != id) return false;
    if (!IsSingleMpegBPicture(packet_->data, packet_->size)) return false;
    ++skippedUncounted_;
    skippedPackets_.push_back(id);
    return true;
  }

  // ByCount: whether a decoded picture is one of a packet already counted as skipped.
  bool CountedAsSkipped(const AVFrame* frame) const {
    if (skippedPackets_.empty() || frame->pkt_pos < 0) return false;
    const int id = index_.PacketAtPosition(frame->pkt_pos);
    return id >= 0 && std::binary_search(skippedPackets_.begin(), skippedPackets_.end(), id);
  }

  // The palette in effect at the keyframe, in case the packet that set it was skipped.
  void RestorePalette(int id) {
    int palette = index_.packets()[id].palette;
    if (palette < 0) return;
    uint8_t* side = av_packet_new_side_data(packet_.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (side) std::memcpy(side, index_.palettes()[palette].data(), AVPALETTE_SIZE);
  }

  // Decodes until the next identified picture is in held_ (heldSlot_/heldPacket_ set).
  Pull PullFrame() {
    for (;;) {
      int err = avcodec_receive_frame(codec_.get(), frame_.get());
      if (err == AVERROR_EOF) return Pull::End;
      if (err == AVERROR(EAGAIN)) {
        if (demuxEnded_) return Pull::End;
        if (!anchored_ && landed_ && fedSinceKey_ > kMaxAnchorDelay) return Pull::Overshoot;
        Pull fed = FeedOne();
        if (fed != Pull::Frame) return fed;
        continue;
      }
      if (err < 0) {
        // A damaged packet, reported here by frame-threaded decoders: it gives no picture, and
        // the decoder goes on with the next (a bounded number of times in a row).
        decodeError_ = err;
        if (err == AVERROR(ENOMEM) || ++decodeErrorsInRow_ > kMaxDecodeErrorsInRow)
          return Pull::Failed;
        continue;
      }
      decodeErrorsInRow_ = 0;
      decodedAny_ = true;
      ++decodedPictures_;
      int slot = -1, id = -1;
      if (index_.identity() == FrameIdentity::ByPacket) {
        id = frame_->pkt_pos >= 0 ? index_.PacketAtPosition(frame_->pkt_pos) : -1;
        if (id < 0 && frame_->best_effort_timestamp != AV_NOPTS_VALUE)
          id = index_.PacketAtPts(frame_->best_effort_timestamp);
        if (id >= 0) slot = index_.packets()[id].slot;
      } else if (anchored_) {
        if (CountedAsSkipped(frame_.get())) {
          av_frame_unref(frame_.get());
          continue;
        }
        // The next in output order, after the B pictures left undecoded that display before
        // it; a later keyframe's own picture takes its slot from the index, so that a picture
        // the decoder lost before it does not shift the GOPs after.
        slot = heldSlot_ + 1 + skippedUncounted_;
        skippedUncounted_ = 0;
        const int key = frame_->pkt_pos >= 0 ? index_.PacketAtPosition(frame_->pkt_pos) : -1;
        if (key > startKey_ && index_.packets()[key].key && index_.packets()[key].slot > heldSlot_)
          slot = index_.packets()[key].slot;
      } else if (KeyframePicture(frame_.get())) {
        anchored_ = true;
        slot = index_.packets()[startKey_].slot;
        id = startKey_;
      }
      if (slot < 0) {
        av_frame_unref(frame_.get());
        continue;  // a picture we cannot identify is never delivered
      }
      if (index_.identity() == FrameIdentity::ByPacket) anchored_ = true;
      av_frame_unref(held_.get());
      av_frame_move_ref(held_.get(), frame_.get());
      heldSlot_ = slot;
      heldPacket_ = id;
      return Pull::Frame;
    }
  }

  const std::string path_;  // for a fresh demuxer
  FormatContextPtr ctx_;
  // With our reading of the sample tables: the source of the packets, and the next one.
  const OwnInput* const tables_;  // ours reads the packets (own_input.h)
  bool ctxAtStart_;               // nothing read through ctx_ yet
  size_t nextTablePacket_ = 0;
  CodecContextPtr codec_;
  FrameIndex index_;
  const int stream_;
  const bool byteSeek_;   // MPEG program streams: seek to the keyframe's byte position
  const bool seekByPts_;  // the demuxer seeks by presentation time (MP4/MOV)
  VideoFormat format_;
  const bool frameThreaded_;
  const int decoderThreads_;        // for a fresh decoder
  const bool verifyKeyframes_;      // AVI delta codec whose decoder calls every picture key
  std::vector<int8_t> keyVerdict_;  // per packet: 1 a keyframe, -1 not, 0 not yet judged
  const bool skipsUnneeded_;        // the codec may leave pictures before a target undecoded
  const int convertThreads_;        // the conversion threads it was made with
  BgrConverter converter_;
  bool threadsAsMade_ = false;  // taken over: convertThreads_ applies unless a reader sets some
  PacketPtr packet_;            // reused for every read
  FramePtr frame_;              // receives decoder output
  FramePtr held_;               // the last identified picture (repeats are converted from it again)

  size_t nextSlot_ = 0;      // slot NextFrame delivers next
  bool positioned_ = false;  // the demuxer and decoder are fed from startKey_
  bool demuxEnded_ = false;
  bool landed_ = false;      // packet startKey_ has been fed since the last seek
  bool anchored_ = false;    // ByCount: the keyframe's picture has come out
  bool decodedAny_ = false;  // the decoder has made a picture since the engine was made
  uint64_t decodedPictures_ = 0;
  int startKey_ = -1, lastFed_ = -1, fedSinceKey_ = 0;
  int decodeErrorsInRow_ = 0;
  bool sequential_ = false;  // reading forward from a fresh demuxer, not from a seek
  int nextSequential_ = 0;   // then: the index of the next packet of our stream
  int heldSlot_ = -1, heldPacket_ = -1;
  int seekError_ = 0, decodeError_ = 0;  // FFmpeg's codes behind the last give-up
  std::string failure_;                  // LastFailure
  std::string outcome_;                  // why the last DecodeTo did not reach its picture
  bool seekAstray_ = false;  // this request: a seek failed or did not land on its keyframe
  bool skipping_ = false;    // this attempt leaves pictures before the target undecoded
  int targetSlot_ = -1;      // the slot the current DecodeTo wants
  // ByCount: B pictures left undecoded since the last delivered output (they display before
  // the next), and every packet left so since the start (ascending).
  int skippedUncounted_ = 0;
  std::vector<int> skippedPackets_;
};

// The engine Create hands out while engines are kept: on destruction it gives its engine to
// the idle keep instead of destroying it.
class KeptVideoEngine final : public VideoEngine {
 public:
  KeptVideoEngine(std::unique_ptr<FfmpegVideoEngine> engine, IdleEngineKey key, int64_t openedAtNs)
      : engine_(std::move(engine)), key_(std::move(key)), openedAtNs_(openedAtNs) {}
  ~KeptVideoEngine() override {
    if (!engine_->Reusable()) return;
    engine_->Idle();
    IdleEngines::Park(key_, openedAtNs_, std::move(engine_));
  }

  const VideoFormat& Format() const override { return engine_->Format(); }
  HRESULT Seek(int64_t mediaTime) override { return engine_->Seek(mediaTime); }
  HRESULT NextPicture(PicturePtr* picture, int64_t* mediaTime) override {
    return engine_->NextPicture(picture, mediaTime);
  }
  HRESULT ConvertPicture(DecodedPicture& picture, uint8_t* buffer) override {
    return engine_->ConvertPicture(picture, buffer);
  }
  bool FrameThreadedDecoder() const override { return engine_->FrameThreadedDecoder(); }
  void SetConversionThreads(int threads) override { engine_->SetConversionThreads(threads); }
  std::string LastFailure() const override { return engine_->LastFailure(); }
  uint64_t DecodedPictures() const override { return engine_->DecodedPictures(); }

 private:
  std::unique_ptr<FfmpegVideoEngine> engine_;
  const IdleEngineKey key_;
  const int64_t openedAtNs_;
};

HRESULT CreateFresh(const std::string& utf8Path, int streamIndex, int decoderThreads,
                    std::unique_ptr<FfmpegVideoEngine>* engine, OpenedFilePtr opened);

}  // namespace

HRESULT VideoEngine::Create(const std::string& utf8Path, int streamIndex, int decoderThreads,
                            std::unique_ptr<VideoEngine>* engine, OpenedFilePtr opened) {
  if (!engine) return E_POINTER;
  engine->reset();
  std::unique_ptr<FfmpegVideoEngine> impl;
  if (!IdleEngines::Enabled()) {
    if (HRESULT hr = CreateFresh(utf8Path, streamIndex, decoderThreads, &impl, std::move(opened));
        FAILED(hr))
      return hr;
    *engine = std::move(impl);
    return S_OK;
  }
  // The key before the file is opened: a file that changes meanwhile differs at a take-over.
  IdleEngineKey key = IdleEngineKeyOf(utf8Path, streamIndex, decoderThreads);
  const int64_t openedAt = WallClockNs();
  if (std::unique_ptr<IdleEngine> idle = IdleEngines::Take(key)) {
    impl.reset(static_cast<FfmpegVideoEngine*>(idle.release()));
    impl->Reuse();
    ClearOpenFailure();
  } else if (HRESULT hr =
                 CreateFresh(utf8Path, streamIndex, decoderThreads, &impl, std::move(opened));
             FAILED(hr)) {
    return hr;
  }
  auto kept = std::make_unique<KeptVideoEngine>(std::move(impl), std::move(key), openedAt);
  *engine = std::move(kept);
  return S_OK;
}

namespace {

HRESULT CreateFresh(const std::string& utf8Path, int streamIndex, int decoderThreads,
                    std::unique_ptr<FfmpegVideoEngine>* engine, OpenedFilePtr opened) {
  FormatContextPtr ctx;
  if (HRESULT hr = TakeOrOpenInput(utf8Path, std::move(opened), &ctx, IndexReading::Ours);
      FAILED(hr))
    return hr;
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams) ||
      ctx->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
    return RefuseOpen(E_INVALIDARG, utf8Path, "no video stream " + std::to_string(streamIndex));
  const AVStream* stream = ctx->streams[streamIndex];
  if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
    return RefuseOpen(VFW_E_INVALIDMEDIATYPE, utf8Path, "video of no size");
  CodecContextPtr codec;
  if (HRESULT hr = OpenDecoder(stream, decoderThreads, &codec); FAILED(hr))
    return RefuseOpen(
        hr, utf8Path,
        std::string("no decodable video (") + avcodec_get_name(stream->codecpar->codec_id) + ")");
  ContainerKind container = DetectContainer(utf8Path, ctx.get());
  FrameIndex index;
  bool ctxRead = false;
  if (HRESULT hr = IndexCache::Get(utf8Path, ctx.get(), streamIndex, container, &index,
                                   kMaxIndexedPackets, &ctxRead);
      FAILED(hr))
    return RefuseOpen(hr, utf8Path, "no picture in the video stream");
  // A stream whose packets our input does not tell is read by a demuxer that read the file's
  // index (the index build has judged an MP4's tables, or the index was made from them).
  if (const OwnInput* own = OwnInputOf(ctx.get()); own && !own->ReadsStream(stream)) {
    if (HRESULT hr = OpenInput(utf8Path, &ctx); FAILED(hr)) return hr;
    ctxRead = false;
    if (streamIndex >= static_cast<int>(ctx->nb_streams))
      return RefuseOpen(E_INVALIDARG, utf8Path, "no video stream " + std::to_string(streamIndex));
    stream = ctx->streams[streamIndex];
  }
  if (stream->codecpar->codec_id == AV_CODEC_ID_MPEG4)
    index = index.WithoutPictures(PicturelessPackets(utf8Path, streamIndex, index));
  // Packets before the first keyframe: count the pictures they show, as ffmpeg does.
  if (index.FirstKeyframe() > 0)
    index = index.WithLeadingPictures(LeadingPictures(utf8Path, streamIndex, index));
  VideoFormat format;
  format.width = stream->codecpar->width;
  format.height = stream->codecpar->height;
  format.stride = (static_cast<uint32_t>(format.width) * 3 + 3) & ~3u;
  format.sizeImage = format.stride * static_cast<uint32_t>(format.height);
  format.avgTimePerFrame = index.avgTimePerFrame();
  format.duration = index.duration();
  format.frameCount = index.frameCount();
  format.containerCountsFrames = container == ContainerKind::Avi;
  // Slice-threaded decoders (MPEG-1/2) leave cores idle and the conversion follows their
  // setting; frame threads (H.264, MPEG-4) keep the cores busy. The reader may change it.
  const bool frameThreads = (codec->active_thread_type & FF_THREAD_FRAME) != 0;
  const int convertThreads = frameThreads ? 1 : decoderThreads < 0 ? 0 : decoderThreads;
  // The keyframe flags of such a stream come from the file's index alone.
  const AVCodecDescriptor* desc = avcodec_descriptor_get(stream->codecpar->codec_id);
  const bool verifyKeyframes = container == ContainerKind::Avi &&
                               index.identity() == FrameIdentity::ByPacket &&
                               !(desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY));
  auto impl = std::make_unique<FfmpegVideoEngine>(
      utf8Path, std::move(ctx), std::move(codec), std::move(index), streamIndex, format,
      convertThreads, frameThreads, decoderThreads, verifyKeyframes, !ctxRead);
  if (!impl->Allocated()) return RefuseOpen(E_OUTOFMEMORY, utf8Path, "out of memory");
  if (!impl->DecodesPictures())
    return RefuseOpen(VFW_E_UNSUPPORTED_STREAM, utf8Path, "the decoder makes no picture");
  *engine = std::move(impl);
  return S_OK;
}

}  // namespace

}  // namespace vkp::engine
