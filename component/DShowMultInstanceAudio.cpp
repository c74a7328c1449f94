// The audio half of the instance: a second graph on the same file (source -> decoders ->
// Sample Grabber restricted to PCM -> Null Renderer), built on the first audio request, and
// the reads and seeks on it. Reading or seeking sound never moves the video position.
#include <cstring>
#include <limits>
#include <new>

#include "DShowMultSource.h"
#include "GraphHelpers.h"
#include "SampleGrabberCBAudio.h"
#include "core_table.h"

namespace {

constexpr DWORD kAudioStartWaitMs = 5000;
constexpr DWORD kAudioDataWaitMs = 5000;
constexpr LONG kSeekStateWaitMs = 1000;

// milliseconds x 10000 in 100-ns units, saturated instead of overflowing.
LONGLONG MillisecondsToReferenceTime(int64_t milliseconds) {
  LONGLONG units = 0;
  if (__builtin_mul_overflow(milliseconds, LONGLONG{10000}, &units))
    return milliseconds < 0 ? std::numeric_limits<LONGLONG>::min()
                            : std::numeric_limits<LONGLONG>::max();
  return units;
}

}  // namespace

void CVkDSMultInstance::OpenAudioGraph() {
  if (m_bAudioOpened) return;
  m_bAudioOpened = 1;  // before anything else: a failed attempt is never repeated
  // Without a graph the instance simply has no sound; what was made stays for Teardown.
  if (FAILED(
          CreateGraphForFile(m_szFileName, m_pAudioGraph, m_pAudioControl, m_pAudioSourceFilter)))
    return;
  BuildAudioGraph();
}

void CVkDSMultInstance::BuildAudioGraph() {
  if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_pAudioGrabberFilter))))
    DShowFail(652, -1, 0, "Could not create sample grabber");
  if (FAILED(m_pAudioGrabberFilter->QueryInterface(IID_ISampleGrabber,
                                                   reinterpret_cast<void**>(&m_pAudioGrabber))))
    DShowFail(657, -1, 0, "Could not get sample grabber interface");
  m_pAudioGrabberCB = new (std::nothrow) CSampleGrabberCBAudio(this);
  if (!m_pAudioGrabberCB) DShowFail(662, -1000);
  m_pAudioGrabber->SetBufferSamples(FALSE);
  if (FAILED(m_pAudioGrabber->SetCallback(m_pAudioGrabberCB, 0)))
    DShowFail(667, -1, 0, "Could not set sample grabber callback");
  if (FAILED(m_pAudioGraph->AddFilter(m_pAudioGrabberFilter, VK_WIDE("Sample Grabber (audio)"))))
    DShowFail(672, -1, 0, "Could not add sample grabber to graph");
  if (FAILED(SetGrabberMediaType(m_pAudioGrabber, MEDIATYPE_Audio, MEDIASUBTYPE_PCM)))
    DShowFail(677, -1, 0, "Could not set sample grabber media type");
  // No sound DirectShow can decode to PCM: the instance has no audio, and that is no error.
  if (FAILED(ConnectFilters(m_pAudioGraph, m_pAudioSourceFilter, m_pAudioGrabberFilter))) return;
  if (FAILED(AddNullRenderer(m_pAudioGraph, m_pAudioGrabberFilter, m_pAudioNullRenderer)))
    DShowFail(695, -1, 0, "Could not add null renderer");
  DisableGraphClock(m_pAudioGraph);
  ReadAudioFormat();
  if (m_nSamplesPerSec == 0 || m_nBitsPerSample == 0 || m_nChannels == 0) return;
  // One second of PCM: the overflow of one sample rarely exceeds it, so reads allocate nothing.
  m_nSpillCapacity = m_nChannels * m_nBitsPerSample * m_nSamplesPerSec / 8;
  m_pSpillBuffer =
      static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(m_nSpillCapacity)));
  if (!m_pSpillBuffer) DShowFail(712, -1000, static_cast<int64_t>(m_nSpillCapacity));
  m_bHasAudio = 1;
}

void CVkDSMultInstance::ReadAudioFormat() {
  if (FAILED(m_pAudioGraph->QueryInterface(IID_IMediaSeeking,
                                           reinterpret_cast<void**>(&m_pAudioSeeking))))
    DShowFail(606, -1);
  // A file without video takes its duration from the sound; with video, the video's stands.
  if (!m_bHasVideo) ReadDuration(m_pAudioSeeking);
  LONGLONG audioDuration = 0;
  m_nAudioDuration =
      SUCCEEDED(m_pAudioSeeking->GetDuration(&audioDuration)) ? audioDuration : m_nDuration;
  if (FAILED(
          m_pAudioGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pAudioEvent))))
    DShowFail(618, -1);

  ComRef<IPin> pin;
  AM_MEDIA_TYPE mediaType;
  std::memset(&mediaType, 0, sizeof(mediaType));
  if (FAILED(GetFirstPin(m_pAudioGrabberFilter, PINDIR_INPUT, pin.Out())) ||
      FAILED(pin->ConnectionMediaType(&mediaType)))
    return;  // all six format fields stay 0: no audio
  if (IsEqualGUID(mediaType.formattype, FORMAT_WaveFormatEx) && mediaType.pbFormat &&
      mediaType.cbFormat >= sizeof(WAVEFORMATEX)) {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mediaType.pbFormat);
    m_nSamplesPerSec = m_nOutSamplesPerSec = wave->nSamplesPerSec;
    m_nBitsPerSample = m_nOutBitsPerSample = wave->wBitsPerSample;
    m_nChannels = m_nOutChannels = wave->nChannels;
  }
  ClearMediaType(mediaType);
}

void CVkDSMultInstance::RunAudioGraph() {
  m_bAudioStarted.store(0);
  m_bAudioEndOfStream = 0;
  // The graph is stopped, so no callback waits: an earlier release must not let the first
  // sample past the wait for a reader, nor an earlier first-sample signal end this wait.
  ResetEvent(m_hAudioResumeEvent);
  ResetEvent(m_hAudioStartedEvent);
  // The graph may keep the completion of an earlier run queued through Stop and SetPositions
  // (Wine's does): a read of this run would take it for the end of the new stream.
  DropQueuedEvents(m_pAudioEvent);
  m_pAudioControl->Run();
  // Bounded, and over at once when the stream ends without a sample (a seek past the end),
  // whose completion stays queued for the next read.
  HANDLE handles[2] = {m_hAudioStartedEvent, nullptr};
  OAEVENT graphEvent = 0;
  DWORD count = 1;
  if (SUCCEEDED(m_pAudioEvent->GetEventHandle(&graphEvent)) && graphEvent != 0) {
    handles[1] = reinterpret_cast<HANDLE>(graphEvent);
    count = 2;
  }
  WaitForMultipleObjects(count, handles, FALSE, kAudioStartWaitMs);
}

bool CVkDSMultInstance::OpenHasAudio() {
  // The real audio graph, which the audio operations would open anyway: a sound-only file is
  // then ready to read as soon as it is open.
  OpenAudioGraph();
  return m_bHasAudio != 0;
}

int32_t CVkDSMultInstance::HasAudio() {
  if (!m_bAudioOpened) OpenAudioGraph();
  return m_bHasAudio;
}

void CVkDSMultInstance::GetAudioFormat(uint64_t* samplesPerSec, uint64_t* bitsPerSample,
                                       uint64_t* channels) {
  if (!m_bAudioOpened) OpenAudioGraph();
  if (!m_bHasAudio) DShowFail(778, -1);
  if (samplesPerSec) *samplesPerSec = m_nOutSamplesPerSec;
  if (bitsPerSample) *bitsPerSample = m_nOutBitsPerSample;
  if (channels) *channels = m_nOutChannels;
}

void CVkDSMultInstance::ReadAudio(void* buffer, uint64_t* count) {
  if (!m_bAudioOpened) OpenAudioGraph();
  if (!m_bHasAudio) DShowFail(825, -1);
  if (!buffer || !count) DShowFail(827, -401);
  if (m_bAudioEndOfStream) DShowFail(832, -1);  // read to its end; SeekAudio starts it again
  OAFilterState state = State_Stopped;
  if (FAILED(m_pAudioControl->GetState(0, &state))) DShowFail(841, -1);
  if (state != State_Running) RunAudioGraph();

  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t capacity = *count;
  {
    std::lock_guard lock(m_audioLock);
    m_pReadBuffer = out;
    m_nReadFilled = 0;
    m_nReadCapacity = capacity;
    if (m_nSpillFilled > capacity) {
      // Full from the spill buffer alone; the decoder does not advance.
      std::memcpy(out, m_pSpillBuffer + m_nSpillOffset, capacity);
      m_nSpillOffset += capacity;
      m_nSpillFilled -= capacity;
      m_nReadFilled = capacity;
      m_pReadBuffer = nullptr;
      *count = capacity;
      return;
    }
    if (m_nSpillFilled > 0) {
      std::memcpy(out, m_pSpillBuffer + m_nSpillOffset, m_nSpillFilled);
      m_nReadFilled = m_nSpillFilled;
      m_nSpillFilled = 0;
    }
    m_nSpillOffset = 0;  // empty: the callback spills from the front again
    // A data signal left by a read that ended another way must not end this one at once.
    ResetEvent(m_hAudioDataEvent);
    m_bAudioReading.store(1);
  }
  SetEvent(m_hAudioResumeEvent);  // the buffer is handed over
  WaitForAudioData();
  // Take the buffer back, whatever ended the wait: the callback finishes any copy it is in
  // before this lock is had, and once the flag is clear its next sample waits for the next
  // read. The bytes counted so far are the ones delivered.
  std::lock_guard lock(m_audioLock);
  m_bAudioReading.store(0);
  m_pReadBuffer = nullptr;
  *count = m_nReadFilled;
}

void CVkDSMultInstance::WaitForAudioData() {
  while (!m_bAudioEndOfStream) {
    OAEVENT graphEvent = 0;
    if (FAILED(m_pAudioEvent->GetEventHandle(&graphEvent))) return;
    HANDLE handles[2] = {m_hAudioDataEvent, reinterpret_cast<HANDLE>(graphEvent)};
    // The data event wins when both are signalled; a time-out or a failed wait ends the read
    // with what it has.
    if (WaitForMultipleObjects(2, handles, FALSE, kAudioDataWaitMs) != WAIT_OBJECT_0 + 1) return;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (SUCCEEDED(m_pAudioEvent->GetEvent(&code, &param1, &param2, 0))) {
      m_pAudioEvent->FreeEventParams(code, param1, param2);
      if (code == EC_COMPLETE) m_bAudioEndOfStream = 1;
    }
  }
}

void CVkDSMultInstance::SeekAudio(int64_t milliseconds) {
  if (!m_bAudioOpened) OpenAudioGraph();
  if (!m_bHasAudio) DShowFail(930, -1);
  OAFilterState state = State_Stopped;
  if (FAILED(m_pAudioControl->GetState(kSeekStateWaitMs, &state))) DShowFail(936, -1);
  if (state == State_Running) {
    // Release a callback waiting for a reader and drop every sample until the graph stopped;
    // Stop would otherwise wait for ever on the blocked streaming thread.
    m_bAudioStop.store(1);
    SetEvent(m_hAudioResumeEvent);
    if (FAILED(m_pAudioControl->Stop())) DShowFail(945, -1);  // samples keep being dropped
    m_bAudioStop.store(0);
  }
  {
    std::lock_guard lock(m_audioLock);
    m_nSpillFilled = 0;
    m_nSpillOffset = 0;
    m_bAudioReading.store(0);
  }
  LONGLONG current = MillisecondsToReferenceTime(milliseconds);
  LONGLONG stop = m_nAudioDuration;
  if (FAILED(m_pAudioSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                           AM_SEEKING_AbsolutePositioning)))
    DShowFail(960, -1);
  // Splitters may start the new run before the target (at the chunk that holds it, or on Wine
  // at the stream start) with sample times before 0; the callback cuts that preroll off. A
  // seek to 0 keeps sound that starts before the first frame, like a run from the start.
  m_bAudioCutPreroll.store(milliseconds > 0 ? 1 : 0);
  RunAudioGraph();
}
