// Frames per second delivered through a platform graph (source -> decoder -> Sample Grabber
// whose callback copies each frame -> Null Renderer) against a plain FFmpeg decode+convert
// loop on the same file in the same run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_loop.h"
#include "vkplatform/dshow.h"
#include "vkplatform/settings.h"

namespace {

// Runs per measurement, interleaved with the reference; the best of each counts (the
// machine is shared, and a single run of a few hundred frames is noisy).
constexpr int kRuns = 7;

// Lives on RunGraph's stack, so the reference counts are constants that never destroy it and
// QueryInterface hands out the pointer without counting. Whatever holds the pointer must therefore
// be released before RunGraph returns.
struct CopyingCallback final : ISampleGrabberCB {
  std::vector<uint8_t> buffer;
  uint64_t frames = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_ISampleGrabberCB) || IsEqualIID(riid, IID_IUnknown)) {
      *out = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The 0 passed to SetCallback in RunGraph selects this method rather than BufferCB.
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    BYTE* p = nullptr;
    if (SUCCEEDED(sample->GetPointer(&p))) {
      const LONG n = sample->GetActualDataLength();
      // The vector keeps its capacity, so frames of one size allocate only once and the cost per
      // frame is the copy.
      buffer.resize(static_cast<size_t>(n));
      std::memcpy(buffer.data(), p, static_cast<size_t>(n));
      ++frames;
    }
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
};

// Nulls the caller's pointer as well, so pointers that a failed setup never filled are skipped.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// On success the caller owns the returned pin's reference; on failure *pin is left untouched.
HRESULT FirstPin(IBaseFilter* f, PIN_DIRECTION dir, IPin** pin) {
  IEnumPins* e = nullptr;
  if (FAILED(f->EnumPins(&e))) return E_FAIL;
  IPin* p = nullptr;
  // Compares with S_OK because the end of the list is S_FALSE, which SUCCEEDED would accept.
  while (e->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) {
      e->Release();
      *pin = p;
      return S_OK;
    }
    p->Release();
  }
  e->Release();
  return E_FAIL;
}

// Connect may insert further filters between the two pins, which is how a decoder gets between the
// source and the grabber. The pin references taken here are dropped whatever the result.
HRESULT ConnectFirst(IGraphBuilder* g, IBaseFilter* from, IBaseFilter* to) {
  IPin *out = nullptr, *in = nullptr;
  if (FAILED(FirstPin(from, PINDIR_OUTPUT, &out))) return E_FAIL;
  if (FAILED(FirstPin(to, PINDIR_INPUT, &in))) {
    out->Release();
    return E_FAIL;
  }
  HRESULT hr = g->Connect(out, in);
  in->Release();
  out->Release();
  return hr;
}

// Runs the whole file through a graph; returns frames and seconds (0 frames on failure).
vkbench::LoopResult RunGraph(const std::string& path) {
  vkbench::LoopResult r;
  CopyingCallback cb;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IBaseFilter *source = nullptr, *grabberFilter = nullptr, *renderer = nullptr;
  ISampleGrabber* grabber = nullptr;
  std::u16string wide(path.begin(), path.end());
  // Set on the grabber before it is connected, so that the graph has to deliver 24-bit RGB,
  // matching the reference loop's BGR24 conversion.
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB24;
  // The chain stops at the first failure, leaving the later pointers null for the releases at the
  // end. The callback and media type come before the connections, and the renderer is joined last,
  // downstream of the grabber.
  bool ok =
      SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGraphBuilder, reinterpret_cast<void**>(&graph))) &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))) &&
      SUCCEEDED(graph->AddSourceFilter(wide.c_str(), u"Source Filter", &source)) &&
      SUCCEEDED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IBaseFilter, reinterpret_cast<void**>(&grabberFilter))) &&
      SUCCEEDED(
          grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber))) &&
      SUCCEEDED(grabber->SetCallback(&cb, 0)) &&
      SUCCEEDED(graph->AddFilter(grabberFilter, u"Sample Grabber (video)")) &&
      SUCCEEDED(grabber->SetMediaType(&mt)) &&
      SUCCEEDED(ConnectFirst(graph, source, grabberFilter)) &&
      SUCCEEDED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&renderer))) &&
      SUCCEEDED(graph->AddFilter(renderer, u"Null Renderer")) &&
      SUCCEEDED(ConnectFirst(graph, grabberFilter, renderer));
  if (ok &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)))) {
    // Without a reference clock samples flow as fast as they are decoded; with one, 250 frames at
    // 25 fps would take about 10 seconds however fast the decoder is.
    mediaFilter->SetSyncSource(nullptr);
    SafeRelease(mediaFilter);
  }
  if (ok) {
    // Building the graph is not timed, just as DecodeConvertAll opens its decoder before starting
    // its clock.
    const double t0 = vkbench::Now();
    control->Run();
    for (;;) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      // The 60000 ms limit applies to each wait, not to the whole run.
      if (FAILED(events->GetEvent(&code, &p1, &p2, 60000))) break;
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) break;
    }
    r.seconds = vkbench::Now() - t0;
    r.frames = cb.frames;
    control->Stop();
  }
  SafeRelease(grabber);
  SafeRelease(renderer);
  SafeRelease(grabberFilter);
  SafeRelease(source);
  SafeRelease(events);
  SafeRelease(control);
  SafeRelease(graph);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_graph FILE...\n");
    return 2;
  }
  CoInitialize(nullptr);
  std::printf("%-28s %7s %10s %10s %7s\n", "file (threads)", "frames", "graph fps", "ffmpeg fps",
              "ratio");
  for (int i = 1; i < argc; ++i) {
    for (int threads : {1, 0}) {
      VkPlatformSetDecoderThreads(threads);
      vkbench::LoopResult best{0, 1e9}, bestRef{0, 1e9};
      for (int run = 0; run < kRuns; ++run) {  // best of kRuns, interleaved
        auto g = RunGraph(argv[i]);
        auto f = vkbench::DecodeConvertAll(argv[i], threads);
        // A failed run returns 0 frames in 0 seconds and would otherwise win as the fastest. If
        // every run fails, best stays at 0 frames in 1e9 seconds and prints as 0 fps.
        if (g.frames && g.seconds < best.seconds) best = g;
        if (f.seconds < bestRef.seconds) bestRef = f;
      }
      std::string name = std::string(argv[i]);
      // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
      // name.
      name = name.substr(name.find_last_of('/') + 1) + (threads ? " (1)" : " (default)");
      // For example, 300 frames in 0.5 s against 0.4 s give 600 and 750 fps, a ratio of 0.80;
      // above 1 the graph is faster.
      const double fps = best.frames / best.seconds, ref = bestRef.frames / bestRef.seconds;
      std::printf("%-28s %7llu %10.1f %10.1f %7.2f\n", name.c_str(),
                  static_cast<unsigned long long>(best.frames), fps, ref, fps / ref);
    }
  }
  CoUninitialize();
  return 0;
}
