// The graph manager's identity, lifetime and filter list (IFilterGraph, AddSourceFilter).
#include "dshow/filter_graph.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "dshow/base_filter.h"
#include "dshow/decoder_filter.h"
#include "dshow/dshow_codes.h"
#include "dshow/file_source.h"
#include "dshow/utf16.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

namespace {

// Undoes every connection of a filter's pins, on both sides.
void DisconnectAll(IBaseFilter* filter) {
  // For the platform's own filters the pin list is read directly, so this path needs no enumerator
  // and cannot fail for lack of memory.
  if (BaseFilter* own = AsOwnFilter(filter)) {
    for (const auto& pin : own->Pins()) {
      if (!pin->IsConnected()) continue;
      // Read before either side disconnects, while the pin still knows its peer, and held so that
      // the peer outlives both calls.
      ComPtr<IPin> peer(pin->Peer());
      peer->Disconnect();
      pin->Disconnect();
    }
    return;
  }
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out())) || !pins) return;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer) peer->Disconnect();
    pin->Disconnect();
  }
}

// Pads to at least four digits: "Video" with 1 gives "Video 0001", and 12345 is written in full.
// The digits are ASCII, so each char widens directly to UTF-16.
std::u16string NumberedName(const std::u16string& base, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, " %04d", number);
  std::u16string name = base;
  for (const char* c = digits; *c; ++c) name += char16_t(*c);
  return name;
}

}  // namespace

FilterGraph::FilterGraph(std::unique_ptr<EventQueue> events)
    : events_(std::move(events)), timeFormat_(TIME_FORMAT_MEDIA_TIME) {}

FilterGraph::~FilterGraph() {
  // The order matters: streaming ends first because its threads call back into the graph, then
  // every connection is undone while all filters are still alive, and only then do the filters
  // leave and lose the graph's reference.
  MutexLock lock(mutex_);
  StopStreamingLocked(State_Stopped);
  for (const FilterEntry& entry : filters_) DisconnectAll(entry.filter.get());
  // A filter the application still holds outlives the graph; without this call its weak graph
  // pointer would dangle.
  for (const FilterEntry& entry : filters_) entry.filter->JoinFilterGraph(nullptr, nullptr);
  filters_.clear();
}

HRESULT FilterGraph::CreateInstance(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::unique_ptr<EventQueue> events;
  if (const HRESULT hr = EventQueue::Create(&events); FAILED(hr)) return hr;
  auto* graph = new (std::nothrow) FilterGraph(std::move(events));
  if (!graph) return E_OUTOFMEMORY;
  const HRESULT hr = graph->QueryInterface(riid, object);
  // Drops the reference the graph was born with. After a successful query the caller's is the only
  // one left; after a failed one this deletes the graph.
  graph->Release();
  return hr;
}

STDMETHODIMP FilterGraph::QueryInterface(REFIID riid, void** object) {
  if (const HRESULT hr = VkFaultCheck("QueryInterface", &riid); hr != S_OK) return hr;
  if (!object) return E_POINTER;
  void* found = nullptr;
  // Each interface is a separate base at its own address, so the cast must happen before the
  // pointer becomes void*. IUnknown has to give the same address every time, as COM compares
  // objects by it. IDispatch is inherited through both IMediaControl and IMediaEvent, and the
  // former is the one chosen to answer for it.
  if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
    found = static_cast<IGraphBuilder*>(this);
  else if (riid == IID_IMediaControl || riid == IID_IDispatch)
    found = static_cast<IMediaControl*>(this);
  else if (riid == IID_IMediaEvent)
    found = static_cast<IMediaEvent*>(this);
  else if (riid == IID_IMediaSeeking)
    found = static_cast<IMediaSeeking*>(this);
  else if (riid == IID_IMediaFilter || riid == IID_IPersist)
    found = static_cast<IMediaFilter*>(this);
  *object = found;
  if (!found) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) FilterGraph::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) FilterGraph::Release() {
  const ULONG left = --refs_;
  // The last release runs the whole teardown on the calling thread, including the stop of
  // streaming.
  if (left == 0) delete this;
  return left;
}

// ---- filter list --------------------------------------------------------------------------

bool FilterGraph::Contains(IBaseFilter* filter) const {
  return std::any_of(filters_.begin(), filters_.end(),
                     [filter](const FilterEntry& entry) { return entry.filter.get() == filter; });
}

// A name already in use gets " 0001", " 0002", ... appended, answered VFW_S_DUPLICATE_NAME.
HRESULT FilterGraph::AddFilterLocked(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  if (Contains(filter)) return E_INVALIDARG;
  // A null name and an empty one both become "Filter".
  const std::u16string base = name && *name ? std::u16string(name) : std::u16string(u"Filter");
  auto taken = [this](const std::u16string& candidate) REQUIRES(mutex_) {
    return std::any_of(filters_.begin(), filters_.end(),
                       [&](const FilterEntry& entry) { return entry.name == candidate; });
  };
  std::u16string unique = base;
  HRESULT result = S_OK;
  // Each try starts again from `base`, so suffixes never pile up: with "Filter" and "Filter 0001"
  // in use, the next is "Filter 0002". The loop ends because the list is finite.
  for (int number = 1; taken(unique); ++number) {
    unique = NumberedName(base, number);
    result = VFW_S_DUPLICATE_NAME;
  }
  // The filter joins before it is listed, so a refusal leaves the list as it was.
  if (const HRESULT hr = filter->JoinFilterGraph(this, unique.c_str()); FAILED(hr)) return hr;
  filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
  return result;
}

HRESULT FilterGraph::RemoveFilterLocked(IBaseFilter* filter) {
  const auto found =
      std::find_if(filters_.begin(), filters_.end(),
                   [filter](const FilterEntry& entry) { return entry.filter.get() == filter; });
  // Membership is tested before the state, so an unknown filter gets VFW_E_NOT_IN_GRAPH even while
  // the graph runs.
  if (found == filters_.end()) return VFW_E_NOT_IN_GRAPH;
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Erasing the entry drops the graph's reference and invalidates `found`; this copy keeps the
  // filter alive until it has been disconnected and has left.
  const ComPtr<IBaseFilter> keep = found->filter;
  filters_.erase(found);
  DisconnectAll(keep.get());
  keep->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (const HRESULT hr = VkFaultCheck("AddFilter", nullptr); hr != S_OK) return hr;
  MutexLock lock(mutex_);
  return AddFilterLocked(filter, name);
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (const HRESULT hr = VkFaultCheck("RemoveFilter", nullptr); hr != S_OK) return hr;
  if (!filter) return E_POINTER;
  MutexLock lock(mutex_);
  return RemoveFilterLocked(filter);
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** enumerator) {
  if (enumerator) *enumerator = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  MutexLock lock(mutex_);
  for (const FilterEntry& entry : filters_) {
    // Names compare exactly, case included, and AddFilterLocked keeps them unique, so at most one
    // entry matches. The caller gets a reference of its own, made by copying the entry's pointer
    // and detaching the copy.
    if (entry.name == name) {
      *filter = ComPtr<IBaseFilter>(entry.filter).Detach();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
  if (!out || !in) return E_POINTER;
  MutexLock lock(mutex_);
  // State changes take the same lock, so the graph cannot start running while the pins are
  // connecting. No filters are inserted on this path.
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  return out->Connect(in, type);
}

STDMETHODIMP FilterGraph::Reconnect(IPin*) {
  return E_NOTIMPL;
}

STDMETHODIMP FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  MutexLock lock(mutex_);
  return pin->Disconnect();
}

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
  return S_OK;
}

// ---- IGraphBuilder (Connect lives in graph_connect.cpp) -----------------------------------

STDMETHODIMP FilterGraph::Render(IPin*) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}

// The source filter is chosen from what the file holds; see FileSource.
STDMETHODIMP FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) {
  if (const HRESULT hr = VkFaultCheck("AddSourceFilter", nullptr); hr != S_OK) return hr;
  if (!file || !filter) return E_POINTER;
  *filter = nullptr;
  std::string path;
  if (!Utf16ToUtf8(file, &path)) return E_INVALIDARG;
  ComPtr<FileSource> source;
  // The probe runs before the lock is taken, so slow file access does not hold up other users of
  // the graph.
  if (const HRESULT hr = FileSource::Create(path, &source); FAILED(hr)) return hr;
  MutexLock lock(mutex_);
  // Without a name the file path serves as one. Adding the same path twice that way names the
  // second source with " 0001" at the end.
  const HRESULT hr = AddFilterLocked(source.get(), filterName ? filterName : file);
  if (FAILED(hr)) return hr;
  *filter = source.Detach();
  // Returns the code of the add rather than plain S_OK, so VFW_S_DUPLICATE_NAME reaches the caller
  // along with the filter.
  return hr;
}

STDMETHODIMP FilterGraph::SetLogFile(DWORD_PTR) {
  return S_OK;
}
STDMETHODIMP FilterGraph::Abort() {
  return S_OK;
}
STDMETHODIMP FilterGraph::ShouldOperationContinue() {
  return S_OK;
}

// ---- IDispatch ----------------------------------------------------------------------------

STDMETHODIMP FilterGraph::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::GetTypeInfo(UINT, DWORD, void**) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::GetIDsOfNames(REFIID, void*, UINT, DWORD, LONG*) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::Invoke(LONG, REFIID, DWORD, WORD, void*, void*, void*, UINT*) {
  return E_NOTIMPL;
}

// ---- IPersist -----------------------------------------------------------------------------

STDMETHODIMP FilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

// ---- GraphSite ----------------------------------------------------------------------------

void FilterGraph::ReportStreamEnd() {
  // fetch_add hands each caller a different count, so just one of them can match the number
  // running: with two streams the first sees 1 and posts nothing, the second sees 2 and posts
  // EC_COMPLETE. This needs streamsRunning_ to hold its final value before any stream can end.
  // mutex_ is not taken, because a stop holds it while waiting for the streaming threads.
  const int ended = streamsEnded_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (ended == streamsRunning_.load(std::memory_order_acquire)) events_->Post(EC_COMPLETE, S_OK, 0);
}

void FilterGraph::PostEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Relies on the queue's own lock and leaves mutex_ alone, for the same reason as
  // ReportStreamEnd.
  events_->Post(code, param1, param2);
}

std::vector<DecoderFilter*> FilterGraph::RenderingDecoders() const {
  std::vector<DecoderFilter*> decoders;
  for (const FilterEntry& entry : filters_) {
    // Foreign filters turn into null here and are passed over, as are decoders that feed nothing.
    auto* decoder = dynamic_cast<DecoderFilter*>(AsOwnFilter(entry.filter.get()));
    if (decoder && decoder->IsRendering()) decoders.push_back(decoder);
  }
  // Stable, so decoders keep the order in which their filters were added within each group: audio,
  // video 1, video 2 becomes video 1, video 2, audio.
  std::stable_partition(decoders.begin(), decoders.end(),
                        [](const DecoderFilter* d) { return d->IsVideo(); });
  return decoders;
}

DecoderFilter* FilterGraph::PrimaryDecoder() const {
  // Gives null when no decoder is rendering. The pointer carries no reference, so it is good only
  // while mutex_ is held and the filter stays listed.
  const auto decoders = RenderingDecoders();
  return decoders.empty() ? nullptr : decoders.front();
}

}  // namespace vkp::dshow
