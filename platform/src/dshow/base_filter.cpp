/*
 * Implements the filter behaviour that does not depend on media type, leaving derived classes to
 * plug in through OnRun, OnStopStreaming and QueryOwnInterface. Run, Pause and Stop move one
 * atomic state and call those hooks only on entering or leaving Running. JoinFilterGraph records
 * the graph twice: as a plain pointer handed out by QueryFilterInfo, and as an atomic GraphSite
 * link for streaming threads. Pin lookups read the pin list without a lock, so it must be complete
 * before the filter is shared.
 */
#include "dshow/base_filter.h"

#include <algorithm>
#include <cstring>

#include "dshow/dshow_codes.h"
#include "dshow/enumerators.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

// Private class identifiers of the filters the graph inserts or AddSourceFilter makes.
const CLSID kClsidFileSource{
    0x6B7C1A10, 0x5D3E, 0x4C21, {0x9A, 0x41, 0x56, 0x4B, 0x50, 0x46, 0x53, 0x01}};
const CLSID kClsidContainerSplitter{
    0x6B7C1A10, 0x5D3E, 0x4C21, {0x9A, 0x41, 0x56, 0x4B, 0x50, 0x46, 0x53, 0x02}};
const CLSID kClsidDecoder{
    0x6B7C1A10, 0x5D3E, 0x4C21, {0x9A, 0x41, 0x56, 0x4B, 0x50, 0x46, 0x53, 0x03}};

BaseFilter::BaseFilter(REFCLSID clsid) : clsid_(clsid) {}

BaseFilter::~BaseFilter() = default;

STDMETHODIMP BaseFilter::QueryInterface(REFIID riid, void** object) {
  // An injected fault returns before the output is written, so the caller's pointer keeps its old
  // value; an unsupported interface sets it to null.
  if (const HRESULT hr = VkFaultCheck("QueryInterface", &riid); hr != S_OK) return hr;
  if (!object) return E_POINTER;
  void* found = nullptr;
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter ||
      riid == IID_IBaseFilter)
    found = static_cast<IBaseFilter*>(this);
  else
    found = QueryOwnInterface(riid);
  *object = found;
  if (!found) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BaseFilter::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) BaseFilter::Release() {
  // The count starts at 1 for the creator. The result is kept in a local because no member may be
  // read after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP BaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP BaseFilter::Stop() {
  // The hook runs while the state still reads Running; Stopped is published only once it returns.
  // From Paused or Stopped the hook is skipped.
  if (State() == State_Running) OnStopStreaming();
  state_.store(State_Stopped, std::memory_order_release);
  return S_OK;
}

// Paused holds no data flow here: nothing is pre-rolled.
STDMETHODIMP BaseFilter::Pause() {
  if (State() == State_Running) OnStopStreaming();
  state_.store(State_Paused, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP BaseFilter::Run(REFERENCE_TIME) {
  if (State() == State_Running) return S_OK;
  // Running first, so that pins of a filter that streams see it running.
  const FILTER_STATE previous = state_.exchange(State_Running, std::memory_order_acq_rel);
  // A failed start restores the earlier state, so Paused goes to Running and back to Paused,
  // without calling OnStopStreaming.
  if (const HRESULT hr = OnRun(); FAILED(hr)) {
    state_.store(previous, std::memory_order_release);
    return hr;
  }
  return S_OK;
}

STDMETHODIMP BaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  return S_OK;
}

STDMETHODIMP BaseFilter::SetSyncSource(IReferenceClock* clock) {
  return clock ? E_NOTIMPL : S_OK;
}

STDMETHODIMP BaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = nullptr;
  return S_OK;
}

STDMETHODIMP BaseFilter::EnumPins(IEnumPins** enumerator) {
  if (const HRESULT hr = VkFaultCheck("EnumPins", nullptr); hr != S_OK) return hr;
  if (!enumerator) return E_POINTER;
  *enumerator = PinEnumerator::New(*this);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP BaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  const std::u16string wanted(id);
  for (const auto& own : pins_) {
    if (own->Name() == wanted) {
      // The caller receives its own reference and must release it.
      own->AddRef();
      *pin = own.get();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::memset(info, 0, sizeof *info);
  // Longer names are cut to leave one unit, already zeroed above, as the terminator.
  const size_t length = std::min(name_.size(), std::size(info->achName) - 1);
  std::copy_n(name_.begin(), length, info->achName);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP BaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  graph_ = graph;
  name_ = (graph && name) ? std::u16string(name) : std::u16string();
  // A null graph means leaving, which also clears the name; a foreign graph manager leaves the
  // site null.
  site_.store(graph ? dynamic_cast<GraphSite*>(graph) : nullptr, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP BaseFilter::QueryVendorInfo(LPWSTR* info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

Pin* BaseFilter::FirstPin(PIN_DIRECTION direction) const {
  for (const auto& pin : pins_)
    if (pin->Direction() == direction) return pin.get();
  return nullptr;
}

BaseFilter* AsOwnFilter(IBaseFilter* filter) {
  return dynamic_cast<BaseFilter*>(filter);
}

}  // namespace vkp::dshow
