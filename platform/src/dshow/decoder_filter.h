// The decoder the graph inserts behind an elementary stream pin: it owns the media engine
// for that stream (decoding and conversion in one filter), offers the decoded type on its
// output (RGB24 bottom-up, or integer PCM), and streams while the graph runs.
//
// Threading: created, connected, seeked and queried on the application thread (the graph
// manager, holding its lock; seeking only while stopped). While running, its pump's threads
// deliver samples downstream.
#pragma once

#include <memory>
#include <optional>

#include "dshow/base_filter.h"
#include "dshow/com_ptr.h"
#include "dshow/decoded_stream.h"
#include "dshow/decoder_thread_share.h"
#include "dshow/stream_pins.h"
#include "dshow/stream_pump.h"

namespace vkp::dshow {

class DecoderFilter final : public BaseFilter, private StreamEndListener {
 public:
  // Opens the engine for stream `streamSlot` of the file; fails as the engine does.
  static HRESULT Create(std::shared_ptr<const SourceFile> file, size_t streamSlot,
                        ComPtr<DecoderFilter>* decoder);

  // "Video Decoder" or "Audio Decoder".
  const char16_t* DefaultName() const;
  bool IsVideo() const { return isVideo_; }
  // Whether the decoder feeds a downstream pin, i.e. streams when the graph runs.
  bool IsRendering() const;
  bool AcceptsStream(const SourceFile* file, size_t streamSlot) const;

  // Media times in 100 ns; 0 is the first frame.
  int64_t Duration() const { return stream_->Duration(); }
  // Video: the time per frame (0 when unknown), the frame count, and whether the container
  // counts frames (then frame numbers are a time format).
  int64_t FrameTime() const { return frameTime_; }
  uint64_t FrameCount() const { return frameCount_; }
  bool CountsFrames() const { return countsFrames_; }

  HRESULT SeekTo(int64_t mediaTime) { return pump_->Seek(mediaTime); }
  void SetStopTime(int64_t stop) { pump_->SetStopTime(stop); }
  int64_t StopTime() const { return pump_->StopTime(); }
  int64_t CurrentPosition() const { return pump_->Position(); }

 private:
  DecoderFilter(std::shared_ptr<const SourceFile> file, size_t streamSlot,
                std::unique_ptr<DecodedStream> stream, MediaType decodedType);
  ~DecoderFilter() override;

  HRESULT OnRun() override;
  void OnStopStreaming() override;
  void StreamEnded() override;
  void StreamFailed(HRESULT hr) override;

  const std::shared_ptr<const SourceFile> file_;
  const size_t slot_;
  const bool isVideo_;
  int64_t frameTime_ = 0;
  uint64_t frameCount_ = 0;
  bool countsFrames_ = false;
  // Counts this video decoder among those open; declared before the stream and the pump,
  // which own the decoder, so that it is released after them.
  std::optional<DecoderThreadShare> threadShare_;
  std::unique_ptr<DecodedStream> stream_;
  std::unique_ptr<StreamPump> pump_;
};

}  // namespace vkp::dshow
