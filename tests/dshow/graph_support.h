// Test helpers that drive the DirectShow stand-in through its public COM API only, the way
// the component does: build a capture graph (file source, Sample Grabber restricted to one
// major/sub type, Null Renderer, no clock), and consume samples through a grabber callback
// that parks the streaming thread until the consumer releases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vkplatform/com.h"
#include "vkplatform/dshow.h"
#include "vkplatform/win32.h"

namespace dshowtest {

// Every wait of the tests is bounded by this.
constexpr DWORD kWaitMs = 10000;

// One COM reference, released on destruction.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { Reset(); }
  static Ref Adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  T** Out() {
    Reset();
    return &object_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// CoInitialize for the scope of a test.
struct ComScope {
  ComScope() : hr(CoInitialize(nullptr)) {}
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  HRESULT hr;
};

std::u16string Wide(const std::string& text);

// Owns a media type filled in by the platform (format block and pUnk).
struct MediaTypeRecord {
  AM_MEDIA_TYPE mt{};
  MediaTypeRecord() = default;
  MediaTypeRecord(const MediaTypeRecord&) = delete;
  MediaTypeRecord& operator=(const MediaTypeRecord&) = delete;
  ~MediaTypeRecord() { Clear(); }
  void Clear();
  template <class Block>
  const Block* Format() const {
    return mt.cbFormat >= sizeof(Block) ? reinterpret_cast<const Block*>(mt.pbFormat) : nullptr;
  }
};
// Frees a record an enumerator handed out.
void DeleteMediaType(AM_MEDIA_TYPE* type);

// The grabber callback the component uses: copies each sample, signals it, and parks the
// streaming thread until ReleaseSample (at most kWaitMs; a time-out is recorded). While
// discarding, samples return at once untouched. Reference counted for real, so tests can
// see the grabber let go of it.
class BlockingGrabberCallback final : public ISampleGrabberCB {
 public:
  static Ref<BlockingGrabberCallback> Create();

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  // Consumer side. WaitForSample waits for the next parked sample.
  bool WaitForSample(DWORD ms = kWaitMs);
  void ReleaseSample() { SetEvent(continue_); }
  // Forgets a release nobody consumed, before the graph runs again.
  void ForgetRelease() { ResetEvent(continue_); }
  void SetDiscard(bool discard) { discard_ = discard; }
  HANDLE ReadyEvent() const { return ready_; }

  // The parked sample (valid between WaitForSample and ReleaseSample).
  const std::vector<uint8_t>& Data() const { return data_; }
  REFERENCE_TIME StartTime() const { return start_; }
  double SampleTime() const { return sampleTime_; }
  HRESULT PointerResult() const { return pointerResult_; }
  // Samples that reached the callback, discarded ones included.
  int Seen() const { return seen_; }
  bool Inside() const { return inside_; }
  bool TimedOut() const { return timedOut_; }
  ULONG References() const { return refs_; }

 private:
  BlockingGrabberCallback();
  ~BlockingGrabberCallback();

  std::atomic<ULONG> refs_{1};
  HANDLE ready_, continue_;
  std::atomic<bool> discard_{false}, inside_{false}, timedOut_{false};
  std::atomic<int> seen_{0};
  std::vector<uint8_t> data_;
  REFERENCE_TIME start_ = 0;
  double sampleTime_ = 0;
  HRESULT pointerResult_ = S_OK;
};

HRESULT GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);
// Connects the first output pin of `from` to the first input pin of `to`.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to);
HRESULT AddSource(IGraphBuilder* graph, const std::string& path, IBaseFilter** source);

// The graph the component builds for one stream of a file.
struct CaptureGraph {
  Ref<IGraphBuilder> graph;
  Ref<IMediaControl> control;
  Ref<IMediaSeeking> seeking;
  Ref<IMediaEvent> events;
  Ref<IBaseFilter> source, grabberFilter, renderer;
  Ref<ISampleGrabber> grabber;
  Ref<BlockingGrabberCallback> callback;

  CaptureGraph() = default;
  CaptureGraph(const CaptureGraph&) = delete;
  CaptureGraph& operator=(const CaptureGraph&) = delete;
  // Stops as the component's teardown does, then releases in its order.
  ~CaptureGraph();

  // Returns the first failing step's result; S_OK when the grabber and renderer connected.
  HRESULT Build(const std::string& path, REFGUID major, REFGUID subtype);
  HRESULT ConnectedType(MediaTypeRecord* type) const;
  // Runs from the current position (a stale release is forgotten first).
  HRESULT Run();
  // Discard, release a parked callback, Stop, stop discarding: how the component stops.
  HRESULT Stop();
  HRESULT Seek(REFERENCE_TIME position);
  // Waits for the next sample or the end of the stream, whichever first, within kWaitMs.
  enum class Next { Sample, Complete, TimedOut };
  Next WaitNext();
};

// Drains the graph's events until EC_COMPLETE, waiting on its event handle.
bool WaitForComplete(IMediaEvent* events, DWORD ms = kWaitMs);

// A delivered frame (bottom-up B,G,R rows padded to 4 bytes) as top-down R,G,B rows.
std::vector<uint8_t> ToTopDownRgb(const std::vector<uint8_t>& bottomUpBgr, int width, int height);

}  // namespace dshowtest
