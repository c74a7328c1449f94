// The filter graph manager (CLSID_FilterGraph): builds graphs (IGraphBuilder with
// intelligent connection), runs and stops them (IMediaControl, IMediaFilter), positions
// them (IMediaSeeking, frame-exact through the media engine) and reports their events
// (IMediaEvent). It holds one reference on each of its filters; filters know the graph only
// through a weak pointer, and every connection is undone when the graph goes away, so no
// reference cycle outlives it. The graph has no reference clock: samples flow as fast as
// they are decoded.
//
// Threading: the application calls the graph from one thread at a time (a lock guards the
// filter list and state changes anyway). Streaming threads call only the GraphSite side.
// Stop, Pause, and SetPositions on a running graph wait for the streaming threads; a
// consumer that parks a sample callback must release it first. The graph's methods must not
// be called from inside a sample callback, except GetState and the IMediaEvent methods.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "annotated_mutex.h"
#include "dshow/com_ptr.h"
#include "dshow/event_queue.h"
#include "dshow/graph_site.h"
#include "vkplatform/dshow.h"

namespace vkp::dshow {

class DecoderFilter;
class ElementaryStreamPin;
class Pin;

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaSeeking,
                          public IMediaFilter,
                          public GraphSite {
 public:
  // The class factory behind CLSID_FilterGraph.
  static HRESULT CreateInstance(REFIID riid, void** object);

  // IUnknown (one identity for every interface).
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** enumerator) override;
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  STDMETHODIMP ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Reconnect(IPin* pin) override;
  STDMETHODIMP Disconnect(IPin* pin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IGraphBuilder
  STDMETHODIMP Connect(IPin* out, IPin* in) override;
  STDMETHODIMP Render(IPin* out) override;
  STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR playList) override;
  STDMETHODIMP AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR file) override;
  STDMETHODIMP Abort() override;
  STDMETHODIMP ShouldOperationContinue() override;

  // IDispatch (of IMediaControl and IMediaEvent): not supported.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, DWORD lcid, void** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, void* names, UINT count, DWORD lcid, LONG* ids) override;
  STDMETHODIMP Invoke(LONG id, REFIID riid, DWORD lcid, WORD flags, void* params, void* result,
                      void* excepInfo, UINT* argErr) override;

  // IMediaControl (Stop and Pause also serve IMediaFilter). State changes complete before
  // they return, so GetState never reports an intermediate state.
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* state) override;
  STDMETHODIMP RenderFile(BSTR file) override;
  STDMETHODIMP AddSourceFilter(BSTR file, IDispatch** unknown) override;
  STDMETHODIMP get_FilterCollection(IDispatch** unknown) override;
  STDMETHODIMP get_RegFilterCollection(IDispatch** unknown) override;
  STDMETHODIMP StopWhenReady() override;

  // IMediaEvent
  STDMETHODIMP GetEventHandle(OAEVENT* event) override;
  STDMETHODIMP GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* code) override;
  STDMETHODIMP CancelDefaultHandling(LONG code) override;
  STDMETHODIMP RestoreDefaultHandling(LONG code) override;
  STDMETHODIMP FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // IMediaSeeking. Positions are media time (100 ns, 0 = first frame) or, where the
  // container counts frames, frame numbers (TIME_FORMAT_FRAME).
  STDMETHODIMP GetCapabilities(DWORD* caps) override;
  STDMETHODIMP CheckCapabilities(DWORD* caps) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  // IPersist / IMediaFilter
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE* state) override;
  // Only "no clock" is supported: the graph never paces samples.
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

  // GraphSite (streaming threads)
  void ReportStreamEnd() override;
  void PostEvent(LONG code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  struct FilterEntry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };

  explicit FilterGraph(std::unique_ptr<EventQueue> events);
  ~FilterGraph();

  // Callers hold mutex_ (checked by the thread-safety analysis).
  HRESULT AddFilterLocked(IBaseFilter* filter, LPCWSTR name) REQUIRES(mutex_);
  HRESULT RemoveFilterLocked(IBaseFilter* filter) REQUIRES(mutex_);
  bool Contains(IBaseFilter* filter) const REQUIRES(mutex_);
  HRESULT ConnectLocked(IPin* out, IPin* in) REQUIRES(mutex_);
  HRESULT ConnectThroughInsertedFilters(Pin& out, IPin* in) REQUIRES(mutex_);
  HRESULT ConnectThroughDecoder(ElementaryStreamPin& out, IPin* in) REQUIRES(mutex_);
  HRESULT RunLocked() REQUIRES(mutex_);
  void StopStreamingLocked(FILTER_STATE target) REQUIRES(mutex_);
  // Decoders that feed something, video ones first.
  std::vector<DecoderFilter*> RenderingDecoders() const REQUIRES(mutex_);
  // The decoder whose positions the graph reports (the first video one, else audio).
  DecoderFilter* PrimaryDecoder() const REQUIRES(mutex_);
  bool FrameFormatSupported() const REQUIRES(mutex_);
  // Between the current time format and media time.
  HRESULT ToMediaTime(LONGLONG value, const GUID& format, LONGLONG* mediaTime) const
      REQUIRES(mutex_);
  HRESULT FromMediaTime(LONGLONG mediaTime, const GUID& format, bool isStop, LONGLONG* value) const
      REQUIRES(mutex_);
  HRESULT SetPositionsLocked(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
      REQUIRES(mutex_);

  std::atomic<ULONG> refs_{1};
  const std::unique_ptr<EventQueue> events_;
  mutable Mutex mutex_;  // filters_, timeFormat_ and state changes
  std::vector<FilterEntry> filters_ GUARDED_BY(mutex_);
  std::atomic<FILTER_STATE> state_{State_Stopped};
  GUID timeFormat_ GUARDED_BY(mutex_);
  // Streams started by the current run, and how many have ended.
  std::atomic<int> streamsRunning_{0};
  std::atomic<int> streamsEnded_{0};
};

}  // namespace vkp::dshow
