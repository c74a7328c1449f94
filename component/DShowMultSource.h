// The DirectShow multimedia source: the static source object the core registers, and one
// CVkDSMultInstance per opened file (a video graph built at open, an audio graph built on
// first use). Every operation either returns normally or records one error in the core's
// error stack and throws the error count (VkErrorCountException); the core catches it.
//
// Threading: the core calls the source and instance operations on its own threads, one call
// at a time per instance. The sample callbacks run on DirectShow's streaming threads and meet
// the instance only through the events and the atomic flags marked "streaming thread" below.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform_api.h"
#include "vkcore/mult_source.h"

// Called by the component's init and done, on the host's thread: COM on that thread plus
// registering / unregistering the source object with the core.
void DShowMultSourceInit();
void DShowMultSourceDone();

// CoInitialize on the calling thread; a failure leaves the -4750 record (level 1) and is not
// thrown. Returns 0 in every case. Initialisations are counted per thread so that UninitCom
// only takes back one that InitCom made on the same thread (never the host's own).
int64_t InitCom();
// InitCom's work, answering whether this thread now holds one more initialisation (which a
// later UninitCom on the same thread takes back).
bool InitComCounted();
// CoUninitialize, if this thread holds an initialisation made by InitCom; returns 0.
int64_t UninitCom();

// Type id of the source and of every instance.
inline constexpr int32_t kDShowMultTypeId = 111;
// Paths are held in fixed buffers of this many bytes, terminator included; longer ones are
// refused before any copy.
inline constexpr size_t kDShowMaxPath = 260;

// Records an error of this unit (level 0, value2 0) and throws the resulting error count.
[[noreturn]] void DShowFail(int64_t line, int64_t code, int64_t value = 0,
                            const char* text = nullptr);

// Format probe: 1 when DirectShow can play the file (by its AVI / MPEG-1 container, or by a
// video stream that connects to RGB24), else 0. Records nothing of its own, never throws;
// builds and releases a throw-away graph on the calling thread.
int32_t ProbeMediaFile(const char* path);

class CSampleGrabberCB;
class CSampleGrabberCBAudio;

// The single multimedia source object; lives as long as the component.
class CVkDSMultSource final : public CVkMultSource {
 public:
  int32_t DetectFile(const VkMultOpenParams* params) override;
  int32_t GetTypeId() override;
  // On success the caller owns the instance until FreeInstance. On failure nothing is left
  // behind and the error count the open threw is rethrown unchanged.
  CVkMultInstance* CreateInstance(const VkMultOpenParams* params) override;
  int64_t FreeInstance(CVkMultInstance* instance) override;
};

// The source object registered with the core.
extern CVkDSMultSource g_dshowMultSource;

// One opened media file. Created and freed only by CVkDSMultSource; used by one caller
// thread at a time. Each interface pointer holds one reference (NULL when released); the
// instance owns both callback objects, the six events, the frame image and the spill buffer.
class CVkDSMultInstance final : public CVkMultInstance {
 public:
  // Zeroes every field and creates the six auto-reset events (a failed creation leaves its
  // handle NULL).
  CVkDSMultInstance();
  // Runs Teardown.
  ~CVkDSMultInstance();
  CVkDSMultInstance(const CVkDSMultInstance&) = delete;
  CVkDSMultInstance& operator=(const CVkDSMultInstance&) = delete;

  int64_t Open(const VkMultOpenParams* params) override;
  int32_t GetTypeId() override;
  uint64_t GetFrameCount() override;
  int64_t GetDurationMs() override;
  int32_t HasVideo() override;
  VkImageHandle GetFrameImage(uint64_t index) override;
  int64_t GetFrameTime() override;
  uint64_t TimeToFrameIndex(uint64_t milliseconds) override;
  int32_t HasAudio() override;
  void GetAudioFormat(uint64_t* samplesPerSec, uint64_t* bitsPerSample,
                      uint64_t* channels) override;
  void UnsupportedOperationA() override;
  void ReadAudio(void* buffer, uint64_t* count) override;
  void SeekAudio(int64_t milliseconds) override;
  void IgnoredOperationA() override;
  void IsStreamPresent(uint32_t stream, int32_t* present) override;
  int32_t GetStreamValue(uint32_t stream) override;
  void IgnoredOperationB() override;
  void UnsupportedOperationB(int64_t argument, int32_t value) override;
  void UnsupportedOperationC(int64_t argument, int32_t value) override;

  // Releases everything in its fixed order: video half (discard flag, release the parked
  // callback, Stop, references, callback object, events, image), then the audio half. Safe
  // on a partly built instance; may run while a callback is parked.
  void Teardown();

  // Counts one more COM initialisation of this instance on the calling thread.
  void NoteComInit();
  // The COM initialisations of an instance, handed over before it is destroyed so that they
  // are taken back after its graphs are released.
  struct ComInits {
    int32_t count = 0;
    std::thread::id thread;
    // Takes them back if called on the thread that made them; on another thread they cannot
    // be (COM is per thread) and stay with their thread.
    void Release();
  };
  ComInits TakeComInits();

  // ---- video state (caller thread unless marked) ----
  int64_t m_nDurationMs = 0;
  int64_t m_nDuration = 0;  // 100-ns units
  uint64_t m_nFrameCount = 0;
  int64_t m_nWidth = 0;   // read by the streaming thread (set before the graph runs)
  int64_t m_nHeight = 0;  // always positive; read by the streaming thread
  int32_t m_bBottomUp = 0;
  int64_t m_nStride = 0;  // bytes between grabbed rows; read by the streaming thread
  char m_szFileName[kDShowMaxPath] = {};
  uint64_t m_nCurrentFrame = 0;
  VkImageHandle m_hImage = 0;  // owned; written by the streaming thread between handshakes
  int32_t m_bHasVideo = 0;
  int64_t m_nFrameTime = 0;  // 100-ns units, 0 when the stream gives none
  IGraphBuilder* m_pGraph = nullptr;
  IMediaControl* m_pControl = nullptr;
  IMediaSeeking* m_pSeeking = nullptr;
  IMediaEvent* m_pEvent = nullptr;
  IBaseFilter* m_pSourceFilter = nullptr;
  IBaseFilter* m_pGrabberFilter = nullptr;
  ISampleGrabber* m_pGrabber = nullptr;
  IBaseFilter* m_pNullRenderer = nullptr;
  CSampleGrabberCB* m_pGrabberCB = nullptr;  // owned, no COM reference counting
  HANDLE m_hContinueEvent = nullptr;         // caller -> callback: take the next sample
  HANDLE m_hFrameReadyEvent = nullptr;       // callback -> caller: a frame is in m_hImage
  HANDLE m_hStartedEvent = nullptr;          // callback -> caller: first sample after a run
  std::atomic<int32_t> m_bFirstSample{0};    // streaming thread sets, caller clears
  std::atomic<int32_t> m_bDiscard{0};        // caller sets, streaming thread reads
  int32_t m_bEndOfStream = 0;
  // Set by the callback (before frame-ready) when it could not copy the sample's picture:
  // the frame it signals did not come.
  std::atomic<int32_t> m_bFrameUnreadable{0};
  // m_hImage holds the picture of m_nCurrentFrame (caller thread only).
  int32_t m_bHoldsCurrent = 0;
  // The graph's position no longer follows m_nCurrentFrame (a wait gave up, a picture did not
  // come, a seek failed half-way): the next request that needs the graph seeks.
  int32_t m_bResync = 0;
  // Error count before CreateInstance began, so that every record of the open fails it
  // (-1 when Open is not called from CreateInstance).
  int64_t m_nOpenErrorBase = -1;
  // COM initialisations this instance made and on which thread; taken back on that thread
  // when the instance is freed or its open fails.
  int32_t m_nComInits = 0;
  std::thread::id m_comThread;

  // ---- audio state (the audio graph, built on first use) ----
  IGraphBuilder* m_pAudioGraph = nullptr;
  IMediaControl* m_pAudioControl = nullptr;
  IMediaSeeking* m_pAudioSeeking = nullptr;
  IMediaEvent* m_pAudioEvent = nullptr;
  IBaseFilter* m_pAudioSourceFilter = nullptr;
  IBaseFilter* m_pAudioGrabberFilter = nullptr;
  ISampleGrabber* m_pAudioGrabber = nullptr;
  IBaseFilter* m_pAudioNullRenderer = nullptr;
  CSampleGrabberCBAudio* m_pAudioGrabberCB = nullptr;  // owned
  HANDLE m_hAudioResumeEvent = nullptr;
  HANDLE m_hAudioDataEvent = nullptr;
  HANDLE m_hAudioStartedEvent = nullptr;
  std::atomic<int32_t> m_bAudioStarted{0};
  std::atomic<int32_t> m_bAudioStop{0};
  int32_t m_bAudioEndOfStream = 0;
  std::atomic<int32_t> m_bAudioReading{0};
  int32_t m_bAudioOpened = 0;
  int32_t m_bHasAudio = 0;
  uint64_t m_nSamplesPerSec = 0;
  uint64_t m_nOutSamplesPerSec = 0;
  uint64_t m_nBitsPerSample = 0;
  uint64_t m_nOutBitsPerSample = 0;
  uint64_t m_nChannels = 0;
  uint64_t m_nOutChannels = 0;
  uint8_t* m_pSpillBuffer = nullptr;  // owned, process heap
  uint8_t* m_pReadBuffer = nullptr;   // not owned: the current reader's buffer
  uint64_t m_nReadCapacity = 0;
  uint64_t m_nReadFilled = 0;
  uint64_t m_nSpillCapacity = 0;
  uint64_t m_nSpillFilled = 0;  // bytes waiting in the spill buffer, from m_nSpillOffset on
  // Where the waiting bytes start: reads served from the spill buffer advance it instead of
  // moving the rest to the front, so small reads cost only their own bytes.
  uint64_t m_nSpillOffset = 0;
  // Length of the sound in 100-ns units, the stop position of every audio seek: sound that
  // runs past the last video frame is not cut off at the video's duration.
  int64_t m_nAudioDuration = 0;
  // Set by SeekAudio to a position after the start, before it runs the graph; read by the
  // streaming thread: samples stamped before the seek target are preroll and are cut off.
  std::atomic<int32_t> m_bAudioCutPreroll{0};
  // Held by the audio callback while it copies into the reader's buffer or the spill buffer,
  // and by ReadAudio while it takes spilled bytes, hands its buffer over and takes it back.
  std::mutex m_audioLock;

 private:
  // Open (DShowMultInstanceOpen.cpp).
  void OpenMediaFile(const char* path);
  void BuildVideoGraph();
  void ReadVideoFormat();
  void ReadDuration(IMediaSeeking* seeking);
  // True when the file offers sound the audio graph can decode to PCM (an open without video
  // is refused unless it does).
  bool OpenHasAudio();

  // Frame navigation (DShowMultInstanceFrames.cpp).
  enum class FirstFrame { kDelivered, kUnreadable, kNone };
  enum class PumpWait { kSignalled, kGraphEnded, kTimedOut };
  void RunVideoGraph();
  // RunVideoGraph's work without its records: what the start delivered.
  FirstFrame StartVideoGraph();
  int32_t StepFrame();
  void SeekFrame(uint64_t index);
  // Waits at most `milliseconds` for `signal` while watching the graph's event queue
  // (while *watchGraph; a queue that cannot be read is not watched again in this request).
  PumpWait WaitForPump(HANDLE signal, DWORD milliseconds, bool* watchGraph);

  // Audio (DShowMultInstanceAudio.cpp). Builds the audio graph on the first call only.
  void OpenAudioGraph();
  void BuildAudioGraph();
  void ReadAudioFormat();
  // Runs the stopped audio graph and waits (bounded) for its first sample.
  void RunAudioGraph();
  // The read's wait for a full buffer, the end of the stream or its bound.
  void WaitForAudioData();
};
