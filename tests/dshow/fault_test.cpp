// Fault injection on the DirectShow objects: each injectable call fails with the armed
// result before doing anything, and the fault counts its hit.
#include "vkplatform/fault.h"

#include <gtest/gtest.h>

#include <functional>

#include "graph_support.h"
#include "reference.h"

namespace dshowtest {
namespace {

// The top bit is set, so FAILED() holds for it. The tests compare against this exact value, so a
// call that fails for a reason of its own does not pass for the injected one.
constexpr HRESULT kInjected = VK_HR(0x80041234);

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_.hr));
    // Arming a throwaway name is how the test asks whether injection exists: E_NOTIMPL means it
    // was left out of the build.
    if (VkFaultArm("Probe", nullptr, E_FAIL, 0, 1) == E_NOTIMPL)
      GTEST_SKIP() << "built without fault injection";
    // In a build with injection the probe above is now armed, so it is cleared before Build makes
    // its calls.
    VkFaultClearAll();
    ASSERT_EQ(S_OK,
              g_.Build(vktest::TestMedia("mjpeg_pcm16.avi"), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  }
  // Also runs when a test stopped at a failed ASSERT, and before g_ is destroyed, so neither the
  // graph's teardown nor the next test meets an armed fault.
  void TearDown() override { VkFaultClearAll(); }

  // Declared before g_ and so destroyed after it: the graph's references are gone before
  // CoUninitialize.
  ComScope com_;
  CaptureGraph g_;
};

TEST_F(FaultTest, EachInjectableCallFailsWithTheArmedResult) {
  Ref<IPin> grabberIn;
  // Fetched before any fault is armed, because GetFirstPin itself goes through EnumPins, one of
  // the calls made to fail below.
  ASSERT_EQ(S_OK, GetFirstPin(g_.grabberFilter.get(), PINDIR_INPUT, grabberIn.Out()));
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  const struct {
    const char* call;
    const GUID* id;
    // Each action keeps its out parameters local and returns the raw result, so one loop can check
    // calls of quite different shapes.
    std::function<HRESULT()> act;
  } cases[] = {
      {"QueryInterface", &IID_IMediaSeeking,
       [&] {
         Ref<IMediaSeeking> s;
         return g_.graph->QueryInterface(IID_IMediaSeeking, s.OutVoid());
       }},
      {"QueryInterface", &IID_ISampleGrabber,
       [&] {
         Ref<ISampleGrabber> s;
         return g_.grabberFilter->QueryInterface(IID_ISampleGrabber, s.OutVoid());
       }},
      {"QueryInterface", &IID_IPin,
       [&] {
         Ref<IPin> p;
         return grabberIn->QueryInterface(IID_IPin, p.OutVoid());
       }},
      {"Connect", nullptr,
       [&] { return ConnectFilters(g_.graph.get(), g_.source.get(), g_.grabberFilter.get()); }},
      {"AddFilter", nullptr, [&] { return g_.graph->AddFilter(g_.renderer.get(), u"again"); }},
      {"AddSourceFilter", nullptr,
       [&] {
         Ref<IBaseFilter> f;
         return AddSource(g_.graph.get(), vktest::TestMedia("mjpeg_pcm16.avi"), f.Out());
       }},
      {"RemoveFilter", nullptr, [&] { return g_.graph->RemoveFilter(g_.renderer.get()); }},
      {"SetCallback", nullptr, [&] { return g_.grabber->SetCallback(nullptr, 0); }},
      {"SetMediaType", nullptr, [&] { return g_.grabber->SetMediaType(&wanted); }},
      {"ConnectionMediaType", nullptr,
       [&] {
         MediaTypeRecord type;
         return grabberIn->ConnectionMediaType(&type.mt);
       }},
      {"EnumPins", nullptr,
       [&] {
         Ref<IEnumPins> e;
         return g_.source->EnumPins(e.Out());
       }},
      {"EnumMediaTypes", nullptr,
       [&] {
         Ref<IEnumMediaTypes> e;
         return grabberIn->EnumMediaTypes(e.Out());
       }},
      {"GetState", nullptr,
       [&] {
         OAFilterState state;
         return g_.control->GetState(0, &state);
       }},
      {"Run", nullptr, [&] { return g_.control->Run(); }},
      {"Stop", nullptr, [&] { return g_.control->Stop(); }},
      {"GetDuration", nullptr,
       [&] {
         LONGLONG d;
         return g_.seeking->GetDuration(&d);
       }},
      {"GetStopPosition", nullptr,
       [&] {
         LONGLONG s;
         return g_.seeking->GetStopPosition(&s);
       }},
      {"SetPositions", nullptr, [&] { return g_.Seek(0); }},
      {"GetTimeFormat", nullptr,
       [&] {
         GUID f;
         return g_.seeking->GetTimeFormat(&f);
       }},
      {"SetTimeFormat", nullptr, [&] { return g_.seeking->SetTimeFormat(&TIME_FORMAT_FRAME); }},
      {"IsFormatSupported", nullptr,
       [&] { return g_.seeking->IsFormatSupported(&TIME_FORMAT_FRAME); }},
      {"GetEventHandle", nullptr,
       [&] {
         OAEVENT e;
         return g_.events->GetEventHandle(&e);
       }},
      {"GetEvent", nullptr,
       [&] {
         LONG code;
         LONG_PTR p1, p2;
         return g_.events->GetEvent(&code, &p1, &p2, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The last two arguments let no call through first and then fail one. The id narrows the
    // QueryInterface cases to one interface; the others pass null.
    ASSERT_EQ(S_OK, VkFaultArm(c.call, c.id, kInjected, 0, 1));
    EXPECT_EQ(kInjected, c.act());
    EXPECT_EQ(1, VkFaultHits(c.call, c.id));
    // Leaves the next case with its own fault only.
    VkFaultClearAll();
  }
  // Nothing was changed by the failed calls: the graph still delivers frame 0.
  ASSERT_EQ(S_OK, g_.Run());
  // Had SetCallback(nullptr, 0) taken effect, for example, the callback would never signal and
  // WaitNext could not return Sample.
  EXPECT_EQ(CaptureGraph::Next::Sample, g_.WaitNext());
}

TEST_F(FaultTest, GetPointerFailsInsideTheCallback) {
  // One call passes, then one fails: sample 1 gives S_OK, sample 2 kInjected, sample 3 S_OK again.
  ASSERT_EQ(S_OK, VkFaultArm("GetPointer", nullptr, kInjected, 1, 1));
  ASSERT_EQ(S_OK, g_.Run());
  ASSERT_EQ(CaptureGraph::Next::Sample, g_.WaitNext());
  EXPECT_EQ(S_OK, g_.callback->PointerResult());
  // The streaming thread is parked in the callback, so the next sample can come only after this
  // release.
  g_.callback->ReleaseSample();
  ASSERT_EQ(CaptureGraph::Next::Sample, g_.WaitNext());
  // The sample still arrives, since SampleCB signals it whatever GetPointer returned.
  EXPECT_EQ(kInjected, g_.callback->PointerResult());
  g_.callback->ReleaseSample();
  ASSERT_EQ(CaptureGraph::Next::Sample, g_.WaitNext());
  EXPECT_EQ(S_OK, g_.callback->PointerResult());
  // Three samples were parked, but only the call that failed counts as a hit.
  EXPECT_EQ(1, VkFaultHits("GetPointer", nullptr));
}

TEST_F(FaultTest, AFailedQueryInterfaceMakesTheClassFactoryFail) {
  ASSERT_EQ(S_OK, VkFaultArm("QueryInterface", &IID_IBaseFilter, kInjected, 0, 1));
  Ref<IBaseFilter> grabber;
  // The new object is asked for IID_IBaseFilter before the caller gets it, so the fault comes out
  // as the result of the creation.
  EXPECT_EQ(kInjected, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, grabber.OutVoid()));
  // The out pointer has to stay null: Ref would call Release on anything left there.
  EXPECT_FALSE(grabber);
}

}  // namespace
}  // namespace dshowtest
