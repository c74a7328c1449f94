// The Sample Grabber: passes samples through unchanged, showing each to the application's
// callback first (SampleCB or BufferCB) on the streaming thread. Its media type, set before
// connecting, restricts what its input accepts; the fields left GUID_NULL accept anything.
//
// Threading: the settings may change from any thread; the streaming thread takes its own
// reference on the callback for each sample, so replacing it mid-stream is safe. A callback
// that blocks holds up the whole stream, which is how consumers pace it.
#pragma once

#include <mutex>
#include <vector>

#include "dshow/base_filter.h"
#include "dshow/media_type.h"

namespace vkp::dshow {

class SampleGrabber final : public BaseFilter, public ISampleGrabber {
 public:
  // The class factory behind CLSID_SampleGrabber.
  static HRESULT CreateInstance(REFIID riid, void** object);

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP SetOneShot(BOOL oneShot) override;
  STDMETHODIMP SetMediaType(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP SetBufferSamples(BOOL buffer) override;
  STDMETHODIMP GetCurrentBuffer(LONG* size, LONG* buffer) override;
  STDMETHODIMP GetCurrentSample(IMediaSample** sample) override;
  // which 0: SampleCB, 1: BufferCB. One reference on the callback until replaced or the
  // grabber goes away.
  STDMETHODIMP SetCallback(ISampleGrabberCB* callback, LONG which) override;

  // Input pin, application thread: whether a connection of this type is allowed.
  HRESULT Accepts(const AM_MEDIA_TYPE& type) const;
  // Input pin, streaming thread.
  void Deliver(MediaSample& sample);

 private:
  SampleGrabber();
  ~SampleGrabber() override;
  void* QueryOwnInterface(REFIID riid) override;

  mutable std::mutex mutex_;              // the settings below
  MediaType wanted_;                      // all-null GUIDs: anything
  ISampleGrabberCB* callback_ = nullptr;  // one reference
  LONG callbackKind_ = 0;
  bool bufferSamples_ = false;
  std::vector<uint8_t> buffered_;  // copy of the last sample when buffering, reused
  bool hasBuffered_ = false;
};

class NullRenderer final : public BaseFilter {
 public:
  // The class factory behind CLSID_NullRenderer.
  static HRESULT CreateInstance(REFIID riid, void** object);

 private:
  NullRenderer();
};

}  // namespace vkp::dshow
