// Filter-graph building blocks over DirectShow.
#include "GraphHelpers.h"

#include <cstring>

namespace {

// UTF-16 capacity of the path conversion, terminator included.
constexpr int kWidePathChars = 260;

}  // namespace

// On success the caller owns a reference to each of the three interfaces. If only the last step
// fails, graph and control stay set and are the caller's to release; a failed control query
// releases the graph here.
HRESULT CreateGraphForFile(const char* path, IGraphBuilder*& graph, IMediaControl*& control,
                           IBaseFilter*& source) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) return hr;
  hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) {
    ReleaseAndClear(graph);
    return hr;
  }
  return AddFileSource(graph, path, source);
}

// The path bytes are read in the system ANSI code page. The length of -1 converts the terminator
// too, so 259 UTF-16 units plus the terminator just fit the 260 available.
HRESULT AddFileSource(IGraphBuilder* graph, const char* path, IBaseFilter*& source) {
  WCHAR widePath[kWidePathChars];
  // A path that does not fit fails here (0 chars converted) instead of naming another file.
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, kWidePathChars) == 0)
    return HRESULT_FROM_WIN32_FILENAME_EXCED_RANGE;
  return graph->AddSourceFilter(widePath, VK_WIDE("Source Filter"), &source);
}

// Upstream must already be in the graph, with its first output pin free to connect. On failure the
// renderer is taken back completely, while upstream stays in place.
HRESULT AddNullRenderer(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter*& renderer) {
  HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&renderer));
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(renderer, VK_WIDE("Null Renderer"));
  if (FAILED(hr)) {
    ReleaseAndClear(renderer);
    return hr;
  }
  hr = ConnectFilters(graph, upstream, renderer);
  if (FAILED(hr)) {
    // The graph holds its own reference since AddFilter, so releasing ours alone would leave an
    // unconnected renderer in it.
    graph->RemoveFilter(renderer);
    ReleaseAndClear(renderer);
  }
  return hr;
}

// Only the first pin in each direction is tried. Connect may insert splitters and decoders between
// the two, which is how a file source reaches a grabber that accepts a single format.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  ComRef<IPin> output;
  HRESULT hr = GetFirstPin(from, PINDIR_OUTPUT, output.Out());
  if (FAILED(hr)) return hr;
  ComRef<IPin> input;
  if (FAILED(GetFirstPin(to, PINDIR_INPUT, input.Out()))) return E_FAIL;
  hr = graph->Connect(output.Get(), input.Get());
  input.Reset();  // input before output
  return hr;
}

// Takes the first pin of that direction, whether or not it is already connected. Without a match,
// pin is left untouched.
HRESULT GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin*& pin) {
  ComRef<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins.Out())) || !pins) return E_FAIL;
  IPin* candidate = nullptr;
  while (pins->Next(1, &candidate, nullptr) == S_OK) {
    PIN_DIRECTION candidateDirection;
    if (SUCCEEDED(candidate->QueryDirection(&candidateDirection)) &&
        candidateDirection == direction) {
      pin = candidate;  // the enumerator's reference passes to the caller
      return S_OK;
    }
    ReleaseAndClear(candidate);
  }
  return E_FAIL;
}

// If the interface query fails, filter stays set and the caller still has to release it.
HRESULT CreateSampleGrabber(IBaseFilter*& filter, ISampleGrabber*& grabber) {
  const HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) return hr;
  return filter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber));
}

HRESULT SetGrabberMediaType(ISampleGrabber* grabber, const GUID& majorType, const GUID& subtype) {
  AM_MEDIA_TYPE mediaType;
  std::memset(&mediaType, 0, sizeof(mediaType));
  // The fields left zero do not constrain the connection, so just major type and subtype have to
  // match.
  mediaType.majortype = majorType;
  mediaType.subtype = subtype;
  return grabber->SetMediaType(&mediaType);
}

void DisableGraphClock(IGraphBuilder* graph) {
  IMediaFilter* mediaFilter = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)))) {
    // Without a clock, samples are not held back until their presentation time, so the graph runs
    // as fast as its callbacks let it.
    mediaFilter->SetSyncSource(nullptr);
    ReleaseAndClear(mediaFilter);
  }
}

// The zero timeout makes GetEvent return at once on an empty queue. The bound stops a queue that
// keeps refilling from holding the caller: of 70 waiting events, 64 are dropped and 6 remain.
void DropQueuedEvents(IMediaEvent* events) {
  constexpr int kMaxStaleEvents = 64;
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  for (int i = 0; i < kMaxStaleEvents && events->GetEvent(&code, &param1, &param2, 0) == S_OK; ++i)
    events->FreeEventParams(code, param1, param2);
}

// Frees what the structure points to, not the structure itself, so it suits one on the stack. The
// cleared fields make a second call harmless.
void ClearMediaType(AM_MEDIA_TYPE& mediaType) {
  if (mediaType.cbFormat != 0) {
    CoTaskMemFree(mediaType.pbFormat);
    mediaType.cbFormat = 0;
    mediaType.pbFormat = nullptr;
  }
  ReleaseAndClear(mediaType.pUnk);
}

// For a structure that was itself allocated with CoTaskMemAlloc; null is accepted.
void DestroyMediaType(AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return;
  ClearMediaType(*mediaType);
  CoTaskMemFree(mediaType);
}
