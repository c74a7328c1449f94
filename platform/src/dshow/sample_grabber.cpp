/*
 * Implements a pass-through filter that shows each sample to the application, and a sink that
 * discards samples. On the streaming thread a sample goes from the grabber's input pin to Deliver,
 * which buffers it or calls the callback, and then straight into the next platform pin. The end of
 * the stream takes the same route until no platform pin follows, where it is reported to the
 * graph's site. The grabber's mutex_ guards the wanted type, callback and buffer shared with
 * application calls.
 */
#include "dshow/sample_grabber.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dshow/com_ptr.h"
#include "dshow/media_sample.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

namespace {

// The platform pin an output pin feeds; null when it feeds none.
Pin* DownstreamOf(const Pin* output) {
  // A connected peer from outside the platform also gives null, as it has no Receive to call.
  return output && output->IsConnected() ? AsOwnPin(output->Peer()) : nullptr;
}

// Passes the end on to the platform pin downstream; ends the stream here when none follows.
void ForwardEndOfStream(const Pin* output, BaseFilter& owner) {
  if (Pin* next = DownstreamOf(output)) {
    next->DeliverEndOfStream();
    return;
  }
  // Reached only at the last platform pin, so a chain reports its end once. The site can be null.
  if (GraphSite* site = owner.Site()) site->ReportStreamEnd();
}

class GrabberInputPin final : public Pin {
 public:
  explicit GrabberInputPin(SampleGrabber& owner)
      : Pin(owner, PINDIR_INPUT, u"Input"), grabber_(owner) {}

  void Receive(MediaSample& sample) override {
    grabber_.Deliver(sample);
    // The same sample object goes on after Deliver returns, so a slow callback holds up everything
    // downstream.
    if (Pin* next = DownstreamOf(grabber_.FirstPin(PINDIR_OUTPUT))) next->Receive(sample);
  }
  void DeliverEndOfStream() override {
    ForwardEndOfStream(grabber_.FirstPin(PINDIR_OUTPUT), grabber_);
  }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) const override {
    return grabber_.Accepts(type);
  }

 private:
  SampleGrabber& grabber_;
};

// Offers downstream exactly what the input was connected with.
class GrabberOutputPin final : public Pin {
 public:
  explicit GrabberOutputPin(SampleGrabber& owner)
      : Pin(owner, PINDIR_OUTPUT, u"Output"), grabber_(owner) {}

  std::vector<MediaType> OfferedTypes() const override {
    const Pin* input = grabber_.FirstPin(PINDIR_INPUT);
    // Until the input is connected there is nothing to offer, and connecting the output fails with
    // VFW_E_NO_ACCEPTABLE_TYPES; connect upstream first.
    if (!input->IsConnected()) return {};
    return {input->ConnectedType()};
  }

 private:
  SampleGrabber& grabber_;
};

// Takes any media type and inherits the empty Receive, so samples vanish here and only the end of
// the stream has an effect.
class RendererInputPin final : public Pin {
 public:
  explicit RendererInputPin(BaseFilter& owner) : Pin(owner, PINDIR_INPUT, u"In") {}
  void DeliverEndOfStream() override {
    if (GraphSite* site = Owner().Site()) site->ReportStreamEnd();
  }

 protected:
  HRESULT CheckMediaType(const AM_MEDIA_TYPE&) const override { return S_OK; }
};

template <class Filter>
HRESULT CreateAndQuery(Filter* created, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = created->QueryInterface(riid, object);
  // Drops the creation reference: after a successful query the caller's reference keeps the filter
  // alive, after a failed one the filter goes away.
  created->Release();
  return hr;
}

}  // namespace

// ---- Sample Grabber -----------------------------------------------------------------------

SampleGrabber::SampleGrabber() : BaseFilter(CLSID_SampleGrabber) {
  // Both pins must exist from construction on: other methods use FirstPin's input result without a
  // null test.
  AddPin(std::make_unique<GrabberInputPin>(*this));
  AddPin(std::make_unique<GrabberOutputPin>(*this));
}

SampleGrabber::~SampleGrabber() {
  if (callback_) callback_->Release();
}

HRESULT SampleGrabber::CreateInstance(REFIID riid, void** object) {
  return CreateAndQuery(new (std::nothrow) SampleGrabber(), riid, object);
}

// IUnknown is reached through both BaseFilter and ISampleGrabber; these three overrides send both
// to one identity and one reference count.
STDMETHODIMP SampleGrabber::QueryInterface(REFIID riid, void** object) {
  return BaseFilter::QueryInterface(riid, object);
}
STDMETHODIMP_(ULONG) SampleGrabber::AddRef() {
  return BaseFilter::AddRef();
}
STDMETHODIMP_(ULONG) SampleGrabber::Release() {
  return BaseFilter::Release();
}

void* SampleGrabber::QueryOwnInterface(REFIID riid) {
  // The cast matters: the ISampleGrabber base can sit at another address than the object, and a
  // void pointer loses that adjustment.
  return riid == IID_ISampleGrabber ? static_cast<ISampleGrabber*>(this) : nullptr;
}

STDMETHODIMP SampleGrabber::SetOneShot(BOOL) {
  return E_NOTIMPL;
}

STDMETHODIMP SampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (const HRESULT hr = VkFaultCheck("SetMediaType", nullptr); hr != S_OK) return hr;
  if (!type) return E_POINTER;
  // Copied before locking, so a failed allocation leaves the previous wanted type in force. A new
  // type affects later connection attempts, not an existing connection.
  MediaType copy(*type);
  if (!copy.Valid()) return E_OUTOFMEMORY;
  std::lock_guard lock(mutex_);
  wanted_ = std::move(copy);
  return S_OK;
}

STDMETHODIMP SampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const Pin* input = FirstPin(PINDIR_INPUT);
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return input->ConnectedType().CopyTo(type);
}

STDMETHODIMP SampleGrabber::SetBufferSamples(BOOL buffer) {
  std::lock_guard lock(mutex_);
  // Switching off keeps the stored bytes but makes GetCurrentBuffer refuse; switching on again
  // exposes them until the next sample replaces them.
  bufferSamples_ = buffer != FALSE;
  return S_OK;
}

// With a null buffer, answers the size needed.
STDMETHODIMP SampleGrabber::GetCurrentBuffer(LONG* size, LONG* buffer) {
  if (!size) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!bufferSamples_ || !hasBuffered_) return VFW_E_WRONG_STATE;
  // Sizes are in bytes although the buffer is a LONG pointer: a 320x240 RGB24 frame needs 230400.
  // A later sample may be larger than the size answered earlier, so the second call checks again.
  const LONG needed = static_cast<LONG>(buffered_.size());
  if (!buffer) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) return E_OUTOFMEMORY;
  std::memcpy(buffer, buffered_.data(), buffered_.size());
  *size = needed;
  return S_OK;
}

STDMETHODIMP SampleGrabber::GetCurrentSample(IMediaSample** sample) {
  if (sample) *sample = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP SampleGrabber::SetCallback(ISampleGrabberCB* callback, LONG which) {
  if (const HRESULT hr = VkFaultCheck("SetCallback", nullptr); hr != S_OK) return hr;
  // 0 selects SampleCB, 1 selects BufferCB.
  if (which != 0 && which != 1) return E_INVALIDARG;
  if (callback) callback->AddRef();
  ISampleGrabberCB* previous = nullptr;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(callback_, callback);
    callbackKind_ = which;
  }
  // Released outside the lock, since this may run application code that calls back into the
  // grabber.
  if (previous) previous->Release();
  return S_OK;
}

HRESULT SampleGrabber::Accepts(const AM_MEDIA_TYPE& type) const {
  std::lock_guard lock(mutex_);
  // Null GUIDs in the wanted type match anything: with only the major type set to video, every
  // video subtype is accepted.
  return MatchesPartial(type, wanted_.get()) ? S_OK : S_FALSE;
}

void SampleGrabber::Deliver(MediaSample& sample) {
  ComPtr<ISampleGrabberCB> callback;
  LONG kind = 0;
  {
    std::lock_guard lock(mutex_);
    // Callback and kind are taken together under the lock, then used after it is dropped, so a
    // callback may call SetCallback or GetCurrentBuffer without locking mutex_ twice.
    callback = ComPtr<ISampleGrabberCB>(callback_);
    kind = callbackKind_;
    if (bufferSamples_) {
      // Buffered before the callback runs, so the callback can already fetch this sample through
      // GetCurrentBuffer.
      const auto* data = sample.Storage().data();
      buffered_.assign(data, data + sample.GetActualDataLength());
      hasBuffered_ = true;
    }
  }
  if (!callback) return;
  REFERENCE_TIME start = 0, end = 0;
  sample.GetTime(&start, &end);
  // Sample times count 100 ns units: a start of 5000000 becomes 0.5 seconds.
  const double seconds = double(start) / 1e7;
  // The callback's result is ignored; it cannot stop the stream.
  if (kind == 0)
    callback->SampleCB(seconds, &sample);
  else
    callback->BufferCB(seconds, sample.Storage().data(), sample.GetActualDataLength());
}

// ---- Null Renderer ------------------------------------------------------------------------

NullRenderer::NullRenderer() : BaseFilter(CLSID_NullRenderer) {
  // There is no output pin, so a chain of filters ends here.
  AddPin(std::make_unique<RendererInputPin>(*this));
}

HRESULT NullRenderer::CreateInstance(REFIID riid, void** object) {
  return CreateAndQuery(new (std::nothrow) NullRenderer(), riid, object);
}

}  // namespace vkp::dshow
