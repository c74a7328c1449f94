// Frame navigation: the video graph as a one-frame pump. The current frame costs nothing,
// the next four are reached by stepping, everything else by stop / reposition / run.
#include "DShowMultSource.h"
#include "core_table.h"

namespace {

constexpr DWORD kStartWaitMs = 5000;
constexpr DWORD kFirstFrameWaitMs = 10000;
constexpr DWORD kStepSliceMs = 5000;
// A step gives up after this many consecutive slices with neither a frame nor a graph event,
// so a graph that stalls without reporting its end fails within 30 s.
constexpr int kMaxEmptyStepSlices = 6;
// Frames ahead reached by stepping rather than seeking.
constexpr uint64_t kMaxStepAhead = 4;

}  // namespace

VkImageHandle CVkDSMultInstance::GetFrameImage(uint64_t index) {
  // Without a video graph there is no frame to wait for (and no seeking interface).
  if (!m_bHasVideo) DShowFail(817, -1, 0, "Failed to render first frame");
  const uint64_t current = m_nCurrentFrame;
  if (index == current) {
    if (m_bFirstSample.load() == 0) RunVideoGraph();
    return m_hImage;
  }
  if (index == current + 1) {
    if (StepFrame() == 0) DShowFail(1059, -401);
    return m_hImage;
  }
  if (index < current || index - current > kMaxStepAhead) {
    SeekFrame(index);
    return m_hImage;
  }
  while (m_nCurrentFrame < index) {
    if (StepFrame() == 0) DShowFail(1073, -401);
  }
  return m_hImage;
}

uint64_t CVkDSMultInstance::TimeToFrameIndex(uint64_t milliseconds) {
  // No time per frame (no video, or a stream without one): every time maps to frame 0,
  // where every seek of such a stream lands too.
  if (m_nFrameTime == 0) return 0;
  return milliseconds * 10000u / static_cast<uint64_t>(m_nFrameTime);
}

void CVkDSMultInstance::RunVideoGraph() {
  m_bFirstSample.store(0);
  m_bEndOfStream = 0;
  // The graph is stopped (or never ran), so no callback is parked: a release or a frame
  // signal still pending from before (a seek from the end of the stream, or from a graph
  // that never ran) would let the first frame through unparked or claim a frame early.
  ResetEvent(m_hContinueEvent);
  ResetEvent(m_hFrameReadyEvent);
  ResetEvent(m_hStartedEvent);
  m_pControl->Run();
  WaitForSingleObject(m_hStartedEvent, kStartWaitMs);
  if (WaitForSingleObject(m_hFrameReadyEvent, kFirstFrameWaitMs) != WAIT_OBJECT_0)
    DShowFail(817, -1, 0, "Failed to render first frame");
}

int32_t CVkDSMultInstance::StepFrame() {
  if (m_bFirstSample.load() == 0) {
    RunVideoGraph();
  } else if (m_bEndOfStream) {
    return 0;  // the end was met and nothing restarted the graph: no further frame comes
  }
  SetEvent(m_hContinueEvent);
  int emptySlices = 0;
  while (!m_bEndOfStream) {
    OAEVENT graphEvent = 0;
    HANDLE handles[2] = {m_hFrameReadyEvent, nullptr};
    DWORD count = 1;
    // Without the graph's event handle the frame signal alone decides (bounded below).
    if (SUCCEEDED(m_pEvent->GetEventHandle(&graphEvent)) && graphEvent != 0) {
      handles[1] = reinterpret_cast<HANDLE>(graphEvent);
      count = 2;
    }
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, kStepSliceMs);
    if (result == WAIT_OBJECT_0) break;  // the frame-ready event wins a tie
    if (count == 2 && result == WAIT_OBJECT_0 + 1) {
      emptySlices = 0;
      LONG code = 0;
      LONG_PTR param1 = 0, param2 = 0;
      while (m_pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        m_pEvent->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE) {
          m_bEndOfStream = 1;
          return 0;
        }
      }
      continue;
    }
    if (++emptySlices >= kMaxEmptyStepSlices) return 0;
  }
  ++m_nCurrentFrame;
  return 1;
}

void CVkDSMultInstance::SeekFrame(uint64_t index) {
  if (index == m_nCurrentFrame) return;
  if (m_nFrameCount != 0 && index >= m_nFrameCount) DShowFail(978, -401);
  // Release the parked callback and make samples return at once while the graph stops, so
  // Stop completes and no frame from before the seek is taken for the new position.
  m_bDiscard.store(1);
  SetEvent(m_hContinueEvent);
  m_pControl->Stop();
  m_bDiscard.store(0);
  m_nCurrentFrame = index;
  LONGLONG start = static_cast<LONGLONG>(index * static_cast<uint64_t>(m_nFrameTime));
  LONGLONG stop = m_nDuration;
  m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                           AM_SEEKING_AbsolutePositioning);
  RunVideoGraph();
}
