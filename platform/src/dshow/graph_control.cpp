// Running and stopping the graph (IMediaControl, IMediaFilter) and its events (IMediaEvent).
#include <algorithm>

#include "dshow/base_filter.h"
#include "dshow/decoder_filter.h"
#include "dshow/filter_graph.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

namespace {

// Where AsOwnFilter gives null the cast gives null too, so such a filter counts as a non-decoder
// and is handled in the non-decoder pass.
bool IsDecoder(IBaseFilter* filter) {
  return dynamic_cast<DecoderFilter*>(AsOwnFilter(filter)) != nullptr;
}

}  // namespace

// Downstream filters first and the decoders, which push the samples, last.
HRESULT FilterGraph::RunLocked() {
  // Only a running graph returns early, so a repeated Run leaves the stream counters alone; a
  // paused graph takes the full path below.
  if (state_.load() == State_Running) return S_OK;
  // Both counters are set before any filter runs, because a decoder may report the end of a short
  // stream while this loop is still busy.
  streamsEnded_.store(0);
  streamsRunning_.store(static_cast<int>(RenderingDecoders().size()));
  for (const bool decoders : {false, true}) {
    for (const FilterEntry& entry : filters_) {
      if (IsDecoder(entry.filter.get()) != decoders) continue;
      if (const HRESULT hr = entry.filter->Run(0); FAILED(hr)) {
        // One refusal undoes the whole start: every filter is stopped, even those not yet reached,
        // and a graph that was paused ends up stopped.
        StopStreamingLocked(State_Stopped);
        return hr;
      }
    }
  }
  state_.store(State_Running);
  return S_OK;
}

// The decoders first: once their threads are joined nothing flows. A completion posted by
// the run being stopped belongs to it alone and is dropped.
void FilterGraph::StopStreamingLocked(FILTER_STATE target) {
  // The reverse of the order in RunLocked. The results of Stop and Pause are not looked at, so one
  // failing filter does not keep the others running.
  for (const bool decoders : {true, false}) {
    for (const FilterEntry& entry : filters_) {
      if (IsDecoder(entry.filter.get()) != decoders) continue;
      if (target == State_Stopped)
        entry.filter->Stop();
      else
        entry.filter->Pause();
    }
  }
  // This has to follow the loop: a decoder still streaming could post another completion after the
  // discard.
  events_->Discard(EC_COMPLETE);
  streamsEnded_.store(0);
  state_.store(target);
}

STDMETHODIMP FilterGraph::Run() {
  if (const HRESULT hr = VkFaultCheck("Run", nullptr); hr != S_OK) return hr;
  MutexLock lock(mutex_);
  return RunLocked();
}

// The start time is ignored; RunLocked passes 0 to every filter.
STDMETHODIMP FilterGraph::Run(REFERENCE_TIME) {
  return Run();
}

STDMETHODIMP FilterGraph::Pause() {
  MutexLock lock(mutex_);
  StopStreamingLocked(State_Paused);
  return S_OK;
}

STDMETHODIMP FilterGraph::Stop() {
  if (const HRESULT hr = VkFaultCheck("Stop", nullptr); hr != S_OK) return hr;
  MutexLock lock(mutex_);
  StopStreamingLocked(State_Stopped);
  return S_OK;
}

STDMETHODIMP FilterGraph::StopWhenReady() {
  return Stop();
}

// Reads the atomic state without taking mutex_, so it does not wait for a Run or Stop in progress;
// until that call finishes it sees the previous state. The timeout is unused.
STDMETHODIMP FilterGraph::GetState(LONG, OAFilterState* state) {
  if (const HRESULT hr = VkFaultCheck("GetState", nullptr); hr != S_OK) return hr;
  if (!state) return E_POINTER;
  *state = state_.load();
  return S_OK;
}

STDMETHODIMP FilterGraph::GetState(DWORD, FILTER_STATE* state) {
  if (const HRESULT hr = VkFaultCheck("GetState", nullptr); hr != S_OK) return hr;
  if (!state) return E_POINTER;
  *state = state_.load();
  return S_OK;
}

STDMETHODIMP FilterGraph::RenderFile(BSTR) {
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::AddSourceFilter(BSTR, IDispatch** unknown) {
  if (unknown) *unknown = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_FilterCollection(IDispatch** unknown) {
  if (unknown) *unknown = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP FilterGraph::get_RegFilterCollection(IDispatch** unknown) {
  if (unknown) *unknown = nullptr;
  return E_NOTIMPL;
}

// Only "no clock" is accepted, which matches GetSyncSource reporting null.
STDMETHODIMP FilterGraph::SetSyncSource(IReferenceClock* clock) {
  return clock ? E_NOTIMPL : S_OK;
}

STDMETHODIMP FilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = nullptr;
  return S_OK;
}

// ---- IMediaEvent --------------------------------------------------------------------------

STDMETHODIMP FilterGraph::GetEventHandle(OAEVENT* event) {
  if (const HRESULT hr = VkFaultCheck("GetEventHandle", nullptr); hr != S_OK) return hr;
  if (!event) return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(events_->Handle());
  return S_OK;
}

// mutex_ is deliberately not held here or in WaitForCompletion: the wait may last msTimeout, and
// Stop on another thread would be held up for as long.
STDMETHODIMP FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  if (const HRESULT hr = VkFaultCheck("GetEvent", nullptr); hr != S_OK) return hr;
  return events_->Get(code, param1, param2, msTimeout);
}

STDMETHODIMP FilterGraph::WaitForCompletion(LONG msTimeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  if (state_.load() != State_Running) return VFW_E_WRONG_STATE;
  return events_->WaitForCompletion(msTimeout, code);
}

// Events are delivered to the application as they come: there is no default handling.
STDMETHODIMP FilterGraph::CancelDefaultHandling(LONG) {
  return S_OK;
}
STDMETHODIMP FilterGraph::RestoreDefaultHandling(LONG) {
  return S_OK;
}

// Event parameters are plain values here: nothing to free.
STDMETHODIMP FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
  return S_OK;
}

}  // namespace vkp::dshow
