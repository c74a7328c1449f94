// The samples that decoders fill and the Sample Grabber hands to its callback. A stream's
// sample pool keeps one reference on each; a sample that someone else still holds when it
// comes back to the pool is left to them and replaced (see StreamPump).
//
// Threading: the decoding thread fills a sample (video: its picture only), the delivering
// thread converts the picture into the buffer, stamps and delivers it; the hand-over between
// them is ordered by the pump's lock. Callbacks read it on the delivering thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/media_engine.h"
#include "vkplatform/dshow.h"

namespace vkp::dshow {

class MediaSample final : public IMediaSample {
 public:
  // One reference, for the caller; null when out of memory.
  static MediaSample* New();

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  // Stream times of the sample: 0 at the position the graph last started from or seeked to.
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL sync) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL preroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;

  // The buffer the decoder writes into. Its size is the sample's size and, unless set
  // otherwise, its actual data length.
  engine::SampleBuffer& Storage() { return storage_; }
  // A decoded video picture the delivering thread converts into Storage() just before
  // delivery (see DecodedStream::Finish); empty for sound.
  engine::PicturePtr& Picture() { return picture_; }
  ULONG References() const { return refs_.load(std::memory_order_acquire); }

  // Where the sample lies in the media (0 = first frame), set by the decoding thread.
  int64_t MediaStart() const { return mediaStart_; }
  int64_t MediaDuration() const { return mediaDuration_; }
  void SetMediaPosition(int64_t start, int64_t duration) {
    mediaStart_ = start;
    mediaDuration_ = duration;
  }
  // Stamps the sample for delivery, set by the delivering thread.
  void Stamp(REFERENCE_TIME start, REFERENCE_TIME end, bool discontinuity, LONG length);

 private:
  MediaSample() = default;
  ~MediaSample() = default;

  std::atomic<ULONG> refs_{1};
  engine::SampleBuffer storage_;
  engine::PicturePtr picture_;
  LONG actualLength_ = 0;
  REFERENCE_TIME start_ = 0, end_ = 0;
  int64_t mediaStart_ = 0, mediaDuration_ = 0;
  bool syncPoint_ = true;  // decoded pictures and PCM stand on their own
  bool preroll_ = false;
  bool discontinuity_ = false;
};

}  // namespace vkp::dshow
