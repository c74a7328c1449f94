// Frame navigation: the video graph as a one-frame pump. The current frame costs nothing,
// the next four are reached by stepping, everything else by stop / reposition / run.
//
// Every wait is bounded and watches the graph's event queue beside the frame signal, so a
// graph that says no frame will come (completion, abort) fails the request at once. A
// request that gave up, a picture that could not be read or a seek that failed half-way
// leaves the graph out of step with m_nCurrentFrame; the next request that needs the graph
// then seeks, which stops it (discarding whatever arrived late) and starts it afresh.
#include <chrono>

#include "DShowMultSource.h"
#include "GraphHelpers.h"
#include "core_table.h"

namespace {

constexpr DWORD kStartWaitMs = 5000;
constexpr DWORD kFirstFrameWaitMs = 10000;
constexpr DWORD kStepSliceMs = 5000;
// A step gives up after this many slices without a frame, so a graph that stalls without
// reporting its end fails within 30 s.
constexpr int kMaxEmptyStepSlices = 6;
// Events read from the queue per wake-up; the queue is bounded, this only keeps a queue that
// never empties from holding a wait past its time.
constexpr int kMaxEventsPerWake = 64;
// Frames ahead reached by stepping rather than seeking.
constexpr uint64_t kMaxStepAhead = 4;

const char kNoFirstFrame[] = "Failed to render first frame";
const char kUnreadableFrame[] = "Frame picture could not be read";

bool EndsTheStream(LONG code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

}  // namespace

VkImageHandle CVkDSMultInstance::GetFrameImage(uint64_t index) {
  // Without a video graph there is no frame to wait for (and no seeking interface).
  if (!m_bHasVideo) DShowFail(817, -1, 0, kNoFirstFrame);
  const uint64_t current = m_nCurrentFrame;
  if (m_bResync) {
    // The held picture is still good for its own index; anything else restarts the graph.
    if (index == current && m_bHoldsCurrent) return m_hImage;
    SeekFrame(index);
    return m_hImage;
  }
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

CVkDSMultInstance::PumpWait CVkDSMultInstance::WaitForPump(HANDLE signal, DWORD milliseconds,
                                                           bool* watchGraph) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  HANDLE handles[2] = {signal, nullptr};
  OAEVENT graphEvent = 0;
  if (*watchGraph && (FAILED(m_pEvent->GetEventHandle(&graphEvent)) || graphEvent == 0))
    *watchGraph = false;
  handles[1] = reinterpret_cast<HANDLE>(graphEvent);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const DWORD slice = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    // The frame signal comes first, so it wins when both are set.
    const DWORD result = *watchGraph ? WaitForMultipleObjects(2, handles, FALSE, slice)
                                     : WaitForSingleObject(signal, slice);
    if (result == WAIT_OBJECT_0) return PumpWait::kSignalled;
    if (*watchGraph && result == WAIT_FAILED) {
      *watchGraph = false;  // a graph handle that cannot be waited on: the frame signal alone
      continue;
    }
    if (!*watchGraph || result != WAIT_OBJECT_0 + 1) return PumpWait::kTimedOut;
    int drained = 0;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (drained < kMaxEventsPerWake && m_pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      ++drained;
      m_pEvent->FreeEventParams(code, param1, param2);
      if (EndsTheStream(code)) {
        if (code == EC_COMPLETE) m_bEndOfStream = 1;
        return PumpWait::kGraphEnded;
      }
    }
    // Signalled, yet nothing could be read: waiting on it again would return at once for
    // ever. The frame signal alone decides for the rest of this request.
    if (drained == 0) *watchGraph = false;
    if (slice == 0) return PumpWait::kTimedOut;
  }
}

CVkDSMultInstance::FirstFrame CVkDSMultInstance::StartVideoGraph() {
  m_bFirstSample.store(0);
  m_bEndOfStream = 0;
  m_bHoldsCurrent = 0;
  m_bResync = 1;  // until the first frame is in
  // The graph is stopped (or never ran), so no callback is parked: a release or a frame
  // signal still pending from before (a seek from the end of the stream, or from a graph
  // that never ran) would let the first frame through unparked or claim a frame early.
  ResetEvent(m_hContinueEvent);
  ResetEvent(m_hFrameReadyEvent);
  ResetEvent(m_hStartedEvent);
  // Events of an earlier run (an abort, say) are not news about this one.
  DropQueuedEvents(m_pEvent);
  m_pControl->Run();
  bool watchGraph = true;
  if (WaitForPump(m_hStartedEvent, kStartWaitMs, &watchGraph) == PumpWait::kGraphEnded)
    return FirstFrame::kNone;
  if (WaitForPump(m_hFrameReadyEvent, kFirstFrameWaitMs, &watchGraph) != PumpWait::kSignalled)
    return FirstFrame::kNone;
  if (m_bFrameUnreadable.load()) return FirstFrame::kUnreadable;
  m_bHoldsCurrent = 1;
  m_bResync = 0;
  return FirstFrame::kDelivered;
}

void CVkDSMultInstance::RunVideoGraph() {
  switch (StartVideoGraph()) {
    case FirstFrame::kDelivered:
      return;
    case FirstFrame::kUnreadable:
      DShowFail(1063, -1, 0, kUnreadableFrame);
    case FirstFrame::kNone:
      DShowFail(817, -1, 0, kNoFirstFrame);
  }
}

int32_t CVkDSMultInstance::StepFrame() {
  if (m_bFirstSample.load() == 0) {
    RunVideoGraph();
  } else if (m_bEndOfStream) {
    return 0;  // the end was met and nothing restarted the graph: no further frame comes
  }
  SetEvent(m_hContinueEvent);
  bool watchGraph = true;
  for (int slice = 0; slice < kMaxEmptyStepSlices; ++slice) {
    switch (WaitForPump(m_hFrameReadyEvent, kStepSliceMs, &watchGraph)) {
      case PumpWait::kSignalled:
        if (m_bFrameUnreadable.load()) {
          // The callback holds the next frame without its picture: m_hImage still holds the
          // current one, but the graph is a frame ahead.
          m_bResync = 1;
          DShowFail(1063, -1, 0, kUnreadableFrame);
        }
        ++m_nCurrentFrame;
        return 1;
      case PumpWait::kGraphEnded:
        // A completion keeps the pump at the end; after an abort a later request seeks.
        if (!m_bEndOfStream) m_bResync = 1;
        return 0;
      case PumpWait::kTimedOut:
        break;
    }
  }
  // Given up: the frame may still come and be copied later, so the held picture is no
  // longer safe to hand out.
  m_bHoldsCurrent = 0;
  m_bResync = 1;
  return 0;
}

void CVkDSMultInstance::SeekFrame(uint64_t index) {
  if (index == m_nCurrentFrame && !m_bResync) return;
  if (m_nFrameCount != 0 && index >= m_nFrameCount) DShowFail(978, -401);
  const uint64_t previous = m_nCurrentFrame;
  const int32_t heldPrevious = m_bHoldsCurrent;
  // Release the parked callback and make samples return at once while the graph stops and
  // is repositioned, so neither waits on the streaming thread while it is parked, and no
  // frame from before the seek is taken for the new position.
  m_bDiscard.store(1);
  SetEvent(m_hContinueEvent);
  if (FAILED(m_pControl->Stop())) {
    // Still running: positioning it now would race its streaming thread. Samples may be
    // copied again once the flag is cleared, so the held picture is given up too.
    m_bDiscard.store(0);
    m_bHoldsCurrent = 0;
    m_bResync = 1;
    DShowFail(979, -1, 0, "Could not stop the video graph");
  }
  LONGLONG start = static_cast<LONGLONG>(index * static_cast<uint64_t>(m_nFrameTime));
  LONGLONG stop = m_nDuration;
  // An unknown duration (0) must not become a stop position of 0, which would end every run
  // before its first frame: the graph's own stop stays.
  const DWORD stopFlags =
      m_nDuration > 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;
  const HRESULT positioned =
      m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, stopFlags);
  m_bDiscard.store(0);
  if (FAILED(positioned)) {
    // The graph is stopped where it was; the held picture (if any) is still that of the
    // previous frame, which stays current.
    m_bResync = 1;
    DShowFail(981, -1, 0, "Could not seek the video graph");
  }
  m_nCurrentFrame = index;
  switch (StartVideoGraph()) {
    case FirstFrame::kDelivered:
      return;
    case FirstFrame::kUnreadable:
      // Nothing was copied since the stop, so m_hImage still shows the previous frame.
      m_nCurrentFrame = previous;
      m_bHoldsCurrent = heldPrevious;
      DShowFail(1063, -1, 0, kUnreadableFrame);
    case FirstFrame::kNone:
      DShowFail(817, -1, 0, kNoFirstFrame);
  }
}
