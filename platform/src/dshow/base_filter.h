// What every platform filter shares: reference counting, the filter state, the weak link to
// the graph it joined, its name and its fixed set of pins (made by the constructor).
//
// Threading: state changes, joining and the queries come from the application thread (the
// graph manager); the streaming threads read the state and the graph link, which are atomic.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dshow/graph_site.h"
#include "dshow/pin.h"
#include "vkplatform/dshow.h"

namespace vkp::dshow {

class BaseFilter : public IBaseFilter {
 public:
  BaseFilter(const BaseFilter&) = delete;
  BaseFilter& operator=(const BaseFilter&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetClassID(CLSID* clsid) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE* state) override;
  // Filters run unclocked: only "no clock" is accepted.
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

  STDMETHODIMP EnumPins(IEnumPins** enumerator) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  // The graph is not referenced (it holds a reference on the filter instead).
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
  // The graph this filter joined, if it is the platform's own graph manager; else null.
  GraphSite* Site() const { return site_.load(std::memory_order_acquire); }
  const std::vector<std::unique_ptr<Pin>>& Pins() const { return pins_; }
  Pin* FirstPin(PIN_DIRECTION direction) const;

 protected:
  explicit BaseFilter(REFCLSID clsid);
  virtual ~BaseFilter();

  void AddPin(std::unique_ptr<Pin> pin) { pins_.push_back(std::move(pin)); }
  // Interfaces beyond IBaseFilter's family; null for none.
  virtual void* QueryOwnInterface(REFIID /*riid*/) { return nullptr; }
  // Entering Running / leaving it (for Stopped or Paused). A filter that streams starts and
  // joins its threads here.
  virtual HRESULT OnRun() { return S_OK; }
  virtual void OnStopStreaming() {}

 private:
  std::atomic<ULONG> refs_{1};
  const CLSID clsid_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<GraphSite*> site_{nullptr};
  IFilterGraph* graph_ = nullptr;  // weak
  std::u16string name_;
  std::vector<std::unique_ptr<Pin>> pins_;
};

// The platform's own filter behind an interface pointer, or null for anyone else's.
BaseFilter* AsOwnFilter(IBaseFilter* filter);

// Ours to keep filter CLSIDs for the filters the graph inserts by itself.
extern const CLSID kClsidFileSource, kClsidContainerSplitter, kClsidDecoder;

}  // namespace vkp::dshow
