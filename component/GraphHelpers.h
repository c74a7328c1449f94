// Filter-graph building blocks shared by the video graph, the audio graph and the format
// probe. None records an error or throws: each returns the HRESULT of the call that decided
// its outcome. COM must be initialised on the calling thread. Out-parameters receive one
// reference each, which the caller releases.
#pragma once

#include "platform_api.h"

// Wide-character literal for filter names and paths given to DirectShow.
#if defined(_WIN32)
#define VK_WIDE(text) L##text
#else
#define VK_WIDE(text) u##text
#endif

// Filter graph manager + its IMediaControl + the file's source filter. A failure of the
// graph or its control interface leaves nothing; a failure to add the source leaves graph
// and control with the caller.
HRESULT CreateGraphForFile(const char* path, IGraphBuilder*& graph, IMediaControl*& control,
                           IBaseFilter*& source);
// Adds the source filter DirectShow picks for the file, as "Source Filter". A path that does
// not fit the 260-character conversion buffer fails with
// HRESULT_FROM_WIN32_FILENAME_EXCED_RANGE, never truncated into another name.
HRESULT AddFileSource(IGraphBuilder* graph, const char* path, IBaseFilter*& source);
// Creates a Null Renderer, adds it and connects upstream to it. On failure nothing of the
// renderer remains in the graph or in `renderer`.
HRESULT AddNullRenderer(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter*& renderer);
// Intelligent connection of from's first output pin to to's first input pin.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to);
// First pin of the direction, connected or not; E_FAIL when there is none.
HRESULT GetFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin*& pin);
// Creates a Sample Grabber and queries its ISampleGrabber. What was obtained stays with the
// caller on failure too, so each caller keeps its own release order.
HRESULT CreateSampleGrabber(IBaseFilter*& filter, ISampleGrabber*& grabber);
// Restricts the grabber to one major type and subtype, any format block.
HRESULT SetGrabberMediaType(ISampleGrabber* grabber, const GUID& majorType, const GUID& subtype);
// Removes the reference clock so samples arrive as fast as they are decoded.
void DisableGraphClock(IGraphBuilder* graph);
// Drops the events an earlier run left queued (at most a bounded number, so a queue that
// never empties cannot hold the caller), before a run whose events must be its own.
void DropQueuedEvents(IMediaEvent* events);
// Frees what the record owns (format block, pUnk), not the record.
void ClearMediaType(AM_MEDIA_TYPE& mediaType);
// ClearMediaType plus CoTaskMemFree of the record itself; NULL is ignored.
void DestroyMediaType(AM_MEDIA_TYPE* mediaType);

// Releases a COM reference and clears the pointer; NULL is ignored.
template <typename T>
void ReleaseAndClear(T*& pointer) {
  if (pointer) {
    pointer->Release();
    pointer = nullptr;
  }
}

// Holds one COM reference for the length of a scope (pins and enumerators in helpers).
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { ReleaseAndClear(pointer_); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T*& Out() { return pointer_; }  // for out-parameters; must be empty
  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  void Reset() { ReleaseAndClear(pointer_); }

 private:
  T* pointer_ = nullptr;
};
