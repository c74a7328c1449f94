// After a seek, a splitter may deliver sound from before the target, stamped with times before
// 0 (the chunk that holds the target; Wine starts at the stream start). Our own graph lands on
// the sample and stamps from 0, so the audio callback is fed hand-stamped samples here, with
// its instance set up as a read that handed over its buffer leaves it.
#include <numeric>

#include "DShowMultSource.h"
#include "SampleGrabberCBAudio.h"
#include "audio_support.h"

namespace sourcetest {
namespace {

// A sample of `length` bytes 0, 1, 2, ... (mod 256) stamped `start`.
class StampedSample final : public IMediaSample {
 public:
  StampedSample(REFERENCE_TIME start, LONG length) : start_(start), bytes_(length) {
    std::iota(bytes_.begin(), bytes_.end(), uint8_t{0});
  }
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** buffer) override {
    *buffer = bytes_.data();
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(bytes_.size()); }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    *start = start_;
    *end = start_ + 1;
    return S_OK;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(bytes_.size()); }
  STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

 private:
  REFERENCE_TIME start_;
  std::vector<uint8_t> bytes_;
};

struct Delivery {
  uint64_t filled = 0;
  int32_t started = 0;
};

// Hands `buffer` over as a read does and feeds the callback one sample; the graph is built but
// has never run, so no streaming thread competes. The plug-in's classes carry no type
// information into this program (the sanitizer's vptr check would need it).
__attribute__((no_sanitize("vptr"))) Delivery Feed(const MultFile& file, bool cutPreroll,
                                                   StampedSample& sample,
                                                   std::vector<uint8_t>& buffer) {
  auto* inst = reinterpret_cast<CVkDSMultInstance*>(file.instance());
  inst->m_bAudioCutPreroll.store(cutPreroll ? 1 : 0);
  inst->m_bAudioStarted.store(0);
  inst->m_pReadBuffer = buffer.data();
  inst->m_nReadCapacity = buffer.size();
  inst->m_nReadFilled = 0;
  inst->m_bAudioReading.store(1);
  // Through the interface, as the Sample Grabber calls it (the class is final, and a direct
  // call would bind to the plug-in's symbol).
  ISampleGrabberCB* volatile callback = inst->m_pAudioGrabberCB;
  EXPECT_EQ(callback->SampleCB(0.0, &sample), S_OK);
  const Delivery delivered{inst->m_nReadFilled, inst->m_bAudioStarted.load()};
  inst->m_bAudioReading.store(0);
  inst->m_pReadBuffer = nullptr;
  return delivered;
}

// 44100 Hz, 16 bits, 2 channels: 4 bytes a sample frame, 226.76 units of 100 ns each.
TEST_F(SourceTest, AfterASeekSoundStampedBeforeTheTargetIsCutOff) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  int32_t hasAudio = 0;
  ASSERT_EQ(iVk_mult_has_audio(file.handle(), &hasAudio), 0);
  ASSERT_EQ(hasAudio, 1);
  const struct {
    const char* what;
    bool cut;  // the run follows a seek after the start
    REFERENCE_TIME start;
    uint64_t skipped;  // bytes cut off the front; 4096 = all
  } cases[] = {
      {"10 ms early: 441 frames", true, -100000, 1764},
      {"0.50 frame early rounds to none", true, -113, 0},
      {"0.50+ frame early rounds to one", true, -114, 4},
      {"wholly before the target", true, -10000000, 4096},
      {"on the target", true, 0, 0},
      {"a run from the start keeps sound before the first frame", false, -100000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StampedSample sample(c.start, 4096);
    std::vector<uint8_t> buffer(8192, 0xEE);
    const Delivery delivered = Feed(file, c.cut, sample, buffer);
    ASSERT_EQ(delivered.filled, 4096 - c.skipped);
    for (uint64_t i = 0; i < delivered.filled; ++i)
      ASSERT_EQ(buffer[i], static_cast<uint8_t>(c.skipped + i)) << "byte " << i;
    EXPECT_EQ(buffer[delivered.filled], 0xEE);
    // A sample dropped whole is not the run's first sample: the run still waits for one.
    EXPECT_EQ(delivered.started, c.skipped == 4096 ? 0 : 1);
  }
}

}  // namespace
}  // namespace sourcetest
