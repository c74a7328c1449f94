/*
 * Builds a capture graph, runs it and hands its samples from the streaming thread to the test one
 * at a time. SampleCB copies a sample, signals ready_ and waits on continue_, while WaitNext on
 * the test's thread waits for that signal or a graph event. The test reads the copy while the
 * callback is parked, then calls ReleaseSample; these two events order the access to the fields
 * that are not atomic. Before the graph is stopped, discarding must be switched on and a parked
 * callback released, in that order.
 */
#include "graph_support.h"

#include <chrono>
#include <cstring>

namespace dshowtest {

std::u16string Wide(const std::string& text) {
  std::u16string wide(text.size() + 1, u'\0');
  // The length -1 makes the count include the terminator: "a.avi" converts to 6 units and is cut
  // to 5. A failed conversion returns 0 and gives an empty string.
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? size_t(length - 1) : 0);
  return wide;
}

void MediaTypeRecord::Clear() {
  CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
  // Emptied so that a second Clear, or the destructor after it, frees nothing twice.
  mt = AM_MEDIA_TYPE{};
}

// Unlike MediaTypeRecord::Clear this frees the structure too, so it must itself come from the COM
// task allocator.
void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk) type->pUnk->Release();
  CoTaskMemFree(type);
}

// ---- blocking callback --------------------------------------------------------------------

BlockingGrabberCallback::BlockingGrabberCallback()
    : ready_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      continue_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

BlockingGrabberCallback::~BlockingGrabberCallback() {
  CloseHandle(ready_);
  CloseHandle(continue_);
}

Ref<BlockingGrabberCallback> BlockingGrabberCallback::Create() {
  // The count starts at 1 and Adopt takes over that reference. Ref's pointer constructor would add
  // a second one that nobody releases.
  return Ref<BlockingGrabberCallback>::Adopt(new BlockingGrabberCallback());
}

STDMETHODIMP BlockingGrabberCallback::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
    *object = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) BlockingGrabberCallback::Release() {
  // The count is kept in a local because refs_ is gone once the object has deleted itself.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP BlockingGrabberCallback::SampleCB(double sampleTime, IMediaSample* sample) {
  ++seen_;
  if (discard_) return S_OK;
  inside_ = true;
  BYTE* pointer = nullptr;
  // The result is recorded, not returned: on failure the sample is still signalled, with data_
  // empty so that the previous frame's bytes cannot be mistaken for it.
  pointerResult_ = sample->GetPointer(&pointer);
  if (SUCCEEDED(pointerResult_))
    data_.assign(pointer, pointer + sample->GetActualDataLength());
  else
    data_.clear();
  REFERENCE_TIME end = 0;
  sample->GetTime(&start_, &end);
  sampleTime_ = sampleTime;
  // Comes after all the fields are written, as the consumer may read them from here on.
  SetEvent(ready_);
  // The event resets itself when a wait succeeds, so one release frees one sample. A release set
  // earlier ends this wait at once, which is why Run clears it.
  if (WaitForSingleObject(continue_, kWaitMs) != WAIT_OBJECT_0) timedOut_ = true;
  inside_ = false;
  return S_OK;
}

bool BlockingGrabberCallback::WaitForSample(DWORD ms) {
  return WaitForSingleObject(ready_, ms) == WAIT_OBJECT_0;
}

// ---- graph building -----------------------------------------------------------------------

HRESULT GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  *pin = nullptr;
  Ref<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out()))) return E_FAIL;
  Ref<IPin> candidate;
  // Out() releases the pin of the previous round before Next stores another.
  while (pins->Next(1, candidate.Out(), nullptr) == S_OK) {
    PIN_DIRECTION found = PINDIR_INPUT;
    if (SUCCEEDED(candidate->QueryDirection(&found)) && found == direction) {
      *pin = candidate.get();
      // The caller gets a reference of its own, since candidate drops its one on return.
      candidate->AddRef();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  Ref<IPin> out, in;
  if (const HRESULT hr = GetFirstPin(from, PINDIR_OUTPUT, out.Out()); FAILED(hr)) return hr;
  if (FAILED(GetFirstPin(to, PINDIR_INPUT, in.Out()))) return E_FAIL;
  // In DirectShow, Connect may put further filters such as a decoder between the two pins, so
  // their types need not match directly.
  return graph->Connect(out.get(), in.get());
}

HRESULT AddSource(IGraphBuilder* graph, const std::string& path, IBaseFilter** source) {
  return graph->AddSourceFilter(Wide(path).c_str(), u"Source Filter", source);
}

CaptureGraph::~CaptureGraph() {
  // Build may have stopped at any step, so callback and control can still be null here.
  if (callback) {
    // Set before the release: otherwise the freed thread could park on the next sample while Stop
    // waits for it.
    callback->SetDiscard(true);
    callback->ReleaseSample();
  }
  if (control) control->Stop();
  // Explicit resets let the graph go first; left to the language, members would go in reverse
  // order of declaration.
  graph.Reset();
  control.Reset();
  seeking.Reset();
  events.Reset();
  source.Reset();
  grabberFilter.Reset();
  grabber.Reset();
  renderer.Reset();
}

HRESULT CaptureGraph::Build(const std::string& path, REFGUID major, REFGUID subtype) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.OutVoid());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid()))) return hr;
  if (FAILED(hr = graph->QueryInterface(IID_IMediaSeeking, seeking.OutVoid()))) return hr;
  if (FAILED(hr = graph->QueryInterface(IID_IMediaEvent, events.OutVoid()))) return hr;
  if (FAILED(hr = AddSource(graph.get(), path, source.Out()))) return hr;
  if (FAILED(hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, grabberFilter.OutVoid())))
    return hr;
  if (FAILED(hr = grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.OutVoid()))) return hr;
  callback = BlockingGrabberCallback::Create();
  grabber->SetBufferSamples(FALSE);
  // Method 0 selects SampleCB; 1 would select BufferCB, which returns E_NOTIMPL here.
  if (FAILED(hr = grabber->SetCallback(callback.get(), 0))) return hr;
  if (FAILED(hr = graph->AddFilter(grabberFilter.get(), u"Sample Grabber"))) return hr;
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = major;
  wanted.subtype = subtype;
  // Must precede the connection, where the grabber uses this type to accept or refuse what it is
  // offered.
  if (FAILED(hr = grabber->SetMediaType(&wanted))) return hr;
  if (FAILED(hr = ConnectFilters(graph.get(), source.get(), grabberFilter.get()))) return hr;
  if (FAILED(hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, renderer.OutVoid())))
    return hr;
  if (FAILED(hr = graph->AddFilter(renderer.get(), u"Null Renderer"))) return hr;
  if (FAILED(hr = ConnectFilters(graph.get(), grabberFilter.get(), renderer.get()))) return hr;
  Ref<IMediaFilter> filter;
  if (FAILED(hr = graph->QueryInterface(IID_IMediaFilter, filter.OutVoid()))) return hr;
  // Without a clock samples are not held until their presentation time, so the tests run as fast
  // as they consume.
  return filter->SetSyncSource(nullptr);
}

HRESULT CaptureGraph::ConnectedType(MediaTypeRecord* type) const {
  Ref<IPin> in;
  if (const HRESULT hr = GetFirstPin(grabberFilter.get(), PINDIR_INPUT, in.Out()); FAILED(hr))
    return hr;
  // ConnectionMediaType overwrites the record, so a format block from an earlier use would leak
  // without this.
  type->Clear();
  return in->ConnectionMediaType(&type->mt);
}

HRESULT CaptureGraph::Run() {
  // Stop sets continue_ even when no callback is parked. Left set, it would let the first sample
  // of this run through without waiting for the test.
  callback->ForgetRelease();
  return control->Run();
}

HRESULT CaptureGraph::Stop() {
  callback->SetDiscard(true);
  callback->ReleaseSample();
  const HRESULT hr = control->Stop();
  // Lifted only once the graph has stopped, so that no late sample parks during the stop.
  callback->SetDiscard(false);
  return hr;
}

HRESULT CaptureGraph::Seek(REFERENCE_TIME position) {
  LONGLONG stop = 0;
  // The duration comes in the current time format, so position must be in that unit as well.
  // Passing it as the stop also undoes an earlier, shorter stop position.
  if (const HRESULT hr = seeking->GetDuration(&stop); FAILED(hr)) return hr;
  return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop,
                               AM_SEEKING_AbsolutePositioning);
}

CaptureGraph::Next CaptureGraph::WaitNext() {
  OAEVENT handle = 0;
  if (FAILED(events->GetEventHandle(&handle))) return Next::TimedOut;
  // When both handles are signalled the lower index is reported, so a waiting sample comes before
  // the end of the stream.
  const HANDLE waits[2] = {callback->ReadyEvent(), reinterpret_cast<HANDLE>(handle)};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kWaitMs);
    if (woke == WAIT_OBJECT_0) return Next::Sample;
    if (woke != WAIT_OBJECT_0 + 1) return Next::TimedOut;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Drains the queue, because the handle stays signalled while events remain. Events other than
    // EC_COMPLETE only send the loop back to waiting.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) return Next::Complete;
    }
  }
  return Next::TimedOut;
}

// Samples are not looked at here: unless the callback discards or someone releases it, each sample
// holds the stream for up to kWaitMs.
bool WaitForComplete(IMediaEvent* events, DWORD ms) {
  OAEVENT handle = 0;
  if (FAILED(events->GetEventHandle(&handle))) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle), ms) != WAIT_OBJECT_0) return false;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) return true;
    }
  }
  return false;
}

std::vector<uint8_t> ToTopDownRgb(const std::vector<uint8_t>& bottomUpBgr, int width, int height) {
  // Rounds a row up to a multiple of 4: width 5 has 15 bytes and takes 16, width 4 has 12 and
  // stays.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  // A short or empty buffer gives an empty result, which then fails the comparison with a
  // reference frame, instead of a read past its end.
  if (bottomUpBgr.size() < stride * height) return {};
  for (int y = 0; y < height; ++y) {
    // The last stored row is the top one: with height 4, y = 0 reads row 3 and y = 3 reads row 0.
    const uint8_t* row = bottomUpBgr.data() + stride * size_t(height - 1 - y);
    uint8_t* out = rgb.data() + size_t(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  return rgb;
}

}  // namespace dshowtest
