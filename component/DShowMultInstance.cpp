// CVkDSMultInstance: construction, Teardown, Open and the operations that only answer fields.
#include "DShowMultSource.h"
#include "GraphHelpers.h"
#include "SampleGrabberCB.h"
#include "SampleGrabberCBAudio.h"
#include "core_table.h"

namespace {

HANDLE CreateAutoResetEvent() {
  return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void CloseAndClear(HANDLE& handle) {
  if (handle) {
    CloseHandle(handle);
    handle = nullptr;
  }
}

}  // namespace

CVkDSMultInstance::CVkDSMultInstance() {
  m_hContinueEvent = CreateAutoResetEvent();
  m_hFrameReadyEvent = CreateAutoResetEvent();
  m_hStartedEvent = CreateAutoResetEvent();
  m_hAudioResumeEvent = CreateAutoResetEvent();
  m_hAudioDataEvent = CreateAutoResetEvent();
  m_hAudioStartedEvent = CreateAutoResetEvent();
}

CVkDSMultInstance::~CVkDSMultInstance() {
  Teardown();
}

void CVkDSMultInstance::Teardown() {
  // Video half. The discard flag and the release let a parked callback return and make every
  // later sample return at once, so Stop can complete; only then is anything released.
  m_bDiscard.store(1);
  if (m_hContinueEvent) SetEvent(m_hContinueEvent);
  if (m_pGraph && m_pControl) m_pControl->Stop();
  ReleaseAndClear(m_pGraph);
  ReleaseAndClear(m_pControl);
  ReleaseAndClear(m_pSeeking);
  ReleaseAndClear(m_pEvent);
  ReleaseAndClear(m_pSourceFilter);
  ReleaseAndClear(m_pGrabberFilter);
  ReleaseAndClear(m_pGrabber);
  ReleaseAndClear(m_pNullRenderer);
  delete m_pGrabberCB;  // after its grabber: the grabber's last use precedes the deletion
  m_pGrabberCB = nullptr;
  CloseAndClear(m_hContinueEvent);
  CloseAndClear(m_hFrameReadyEvent);
  CloseAndClear(m_hStartedEvent);
  if (m_hImage) {
    g_core.iVk_image_delete(m_hImage);
    m_hImage = 0;
  }

  // Audio half, in the same pattern.
  m_bAudioStop.store(1);
  if (m_hAudioResumeEvent) SetEvent(m_hAudioResumeEvent);
  if (m_pAudioGraph && m_pAudioControl) m_pAudioControl->Stop();
  ReleaseAndClear(m_pAudioGraph);
  ReleaseAndClear(m_pAudioControl);
  ReleaseAndClear(m_pAudioSeeking);
  ReleaseAndClear(m_pAudioEvent);
  ReleaseAndClear(m_pAudioSourceFilter);
  ReleaseAndClear(m_pAudioGrabberFilter);
  ReleaseAndClear(m_pAudioGrabber);
  ReleaseAndClear(m_pAudioNullRenderer);
  delete m_pAudioGrabberCB;
  m_pAudioGrabberCB = nullptr;
  CloseAndClear(m_hAudioResumeEvent);
  CloseAndClear(m_hAudioDataEvent);
  CloseAndClear(m_hAudioStartedEvent);
  if (m_pSpillBuffer) {
    HeapFree(GetProcessHeap(), 0, m_pSpillBuffer);
    m_pSpillBuffer = nullptr;
  }
}

void CVkDSMultInstance::NoteComInit() {
  if (m_nComInits == 0) m_comThread = std::this_thread::get_id();
  ++m_nComInits;
}

CVkDSMultInstance::ComInits CVkDSMultInstance::TakeComInits() {
  ComInits inits{m_nComInits, m_comThread};
  m_nComInits = 0;
  return inits;
}

void CVkDSMultInstance::ComInits::Release() {
  if (thread != std::this_thread::get_id()) return;
  for (; count > 0; --count) UninitCom();
}

int64_t CVkDSMultInstance::Open(const VkMultOpenParams* params) {
  if (!params || !params->fileName) DShowFail(725, -2030);
  // Without its events the frame pump cannot hand frames over (nor the audio reader its
  // data): such an instance must not open.
  if (!m_hContinueEvent || !m_hFrameReadyEvent || !m_hStartedEvent || !m_hAudioResumeEvent ||
      !m_hAudioDataEvent || !m_hAudioStartedEvent)
    DShowFail(727, -1000);
  // Records this open left without a throw (InitCom's, say) fail it too; records already in
  // the caller's stack from earlier calls are not this open's failure.
  const int64_t errorsBefore = m_nOpenErrorBase >= 0 ? m_nOpenErrorBase : g_core.AF_error_check();
  m_nOpenErrorBase = -1;
  OpenMediaFile(params->fileName);
  const int64_t errors = g_core.AF_error_check();
  if (errors > errorsBefore) throw static_cast<VkErrorCountException>(errors);
  return 0;
}

int32_t CVkDSMultInstance::GetTypeId() {
  return kDShowMultTypeId;
}

uint64_t CVkDSMultInstance::GetFrameCount() {
  return m_nFrameCount;
}

int64_t CVkDSMultInstance::GetDurationMs() {
  return m_nDurationMs;
}

int32_t CVkDSMultInstance::HasVideo() {
  return m_bHasVideo;
}

int64_t CVkDSMultInstance::GetFrameTime() {
  return m_nFrameTime;
}

void CVkDSMultInstance::UnsupportedOperationA() {
  DShowFail(791, -1);
}

void CVkDSMultInstance::IgnoredOperationA() {}

void CVkDSMultInstance::IgnoredOperationB() {}

void CVkDSMultInstance::UnsupportedOperationB(int64_t, int32_t value) {
  DShowFail(1136, -401, value);
}

void CVkDSMultInstance::UnsupportedOperationC(int64_t, int32_t value) {
  DShowFail(1146, -401, value);
}

void CVkDSMultInstance::IsStreamPresent(uint32_t stream, int32_t* present) {
  switch (stream) {
    case 0:
      *present = m_bHasVideo;
      return;
    case 1:
      *present = m_bHasAudio;  // as known so far: this does not open the audio graph
      return;
    default:
      DShowFail(1108, -401, stream);
  }
}

int32_t CVkDSMultInstance::GetStreamValue(uint32_t stream) {
  if (stream > 1) DShowFail(1121, -401, stream);
  return 4;
}
