// Opening a file: the video capture graph (source -> decoders -> Sample Grabber restricted to
// RGB24 -> Null Renderer), its frame format, duration and frame count.
#include <cstring>
#include <limits>
#include <new>

#include "DShowMultSource.h"
#include "GraphHelpers.h"
#include "SampleGrabberCB.h"
#include "core_table.h"

namespace {

// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to 4 bytes as DIB rows are.
int64_t PaddedRowBytes(int64_t width, int64_t bitsPerPixel) {
  return (width * bitsPerPixel + 31) / 32 * 4;
}

// duration / timePerFrame in double precision, truncated toward zero and kept within the
// signed 32-bit range the count is defined in (negative gives 0).
uint64_t FramesInDuration(int64_t duration, int64_t timePerFrame) {
  const double frames = static_cast<double>(duration) / static_cast<double>(timePerFrame);
  if (!(frames > 0)) return 0;
  if (frames >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<uint64_t>(static_cast<int32_t>(frames));
}

}  // namespace

void CVkDSMultInstance::OpenMediaFile(const char* path) {
  if (!path || path[0] == '\0') DShowFail(404, -401);
  const size_t length = std::strlen(path);
  // m_szFileName and the UTF-16 conversion hold 259 characters; a longer path is refused
  // rather than truncated into the name of some other file.
  if (length >= kDShowMaxPath) DShowFail(405, -401, static_cast<int64_t>(length), "Path too long");
  std::memcpy(m_szFileName, path, length + 1);
  if (InitComCounted()) NoteComInit();
  if (FAILED(CreateGraphForFile(m_szFileName, m_pGraph, m_pControl, m_pSourceFilter)))
    DShowFail(414, -2030);
  BuildVideoGraph();
  // Without video the file must at least offer sound; one that holds nothing usable is
  // refused instead of opening empty.
  if (!m_bHasVideo && !OpenHasAudio()) DShowFail(425, -2030);
}

void CVkDSMultInstance::BuildVideoGraph() {
  if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_pGrabberFilter))))
    DShowFail(436, -1, 0, "Could not create sample grabber");
  if (FAILED(m_pGrabberFilter->QueryInterface(IID_ISampleGrabber,
                                              reinterpret_cast<void**>(&m_pGrabber))))
    DShowFail(441, -1, 0, "Could not get sample grabber interface");
  m_pGrabberCB = new (std::nothrow) CSampleGrabberCB(this);
  if (!m_pGrabberCB) DShowFail(446, -1000);
  m_pGrabber->SetBufferSamples(FALSE);
  if (FAILED(m_pGrabber->SetCallback(m_pGrabberCB, 0)))
    DShowFail(451, -1, 0, "Could not set sample grabber callback");
  if (FAILED(m_pGraph->AddFilter(m_pGrabberFilter, VK_WIDE("Sample Grabber (video)"))))
    DShowFail(456, -1, 0, "Could not add sample grabber to graph");
  if (FAILED(SetGrabberMediaType(m_pGrabber, MEDIATYPE_Video, MEDIASUBTYPE_RGB24)))
    DShowFail(461, -1, 0, "Could not set sample grabber media type");
  // No video DirectShow can turn into RGB24: the instance simply has no video.
  if (FAILED(ConnectFilters(m_pGraph, m_pSourceFilter, m_pGrabberFilter))) return;
  if (FAILED(AddNullRenderer(m_pGraph, m_pGrabberFilter, m_pNullRenderer)))
    DShowFail(479, -1, 0, "Could not add null renderer");
  DisableGraphClock(m_pGraph);
  ReadVideoFormat();
  // Frames need a picture size, a row layout, seeking and the event queue; a stream that
  // gives no usable format is treated as no video (as an unconnected one is).
  if (m_nWidth <= 0 || m_nHeight <= 0 || m_nStride <= 0 || !m_pSeeking || !m_pEvent) return;
  if (g_core.iVk_image_create_DIB(m_nWidth, m_nHeight, 24, 0, &m_hImage) != 0) {
    m_hImage = 0;
    DShowFail(490, -1000, m_nWidth * m_nHeight * 3);
  }
  m_bHasVideo = 1;
}

void CVkDSMultInstance::ReadVideoFormat() {
  if (FAILED(m_pGraph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pSeeking))))
    return;
  ReadDuration(m_pSeeking);
  if (FAILED(m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvent))))
    DShowFail(528, -1);

  ComRef<IPin> pin;
  AM_MEDIA_TYPE mediaType;
  std::memset(&mediaType, 0, sizeof(mediaType));
  const bool connected = SUCCEEDED(GetFirstPin(m_pGrabberFilter, PINDIR_INPUT, pin.Out())) &&
                         SUCCEEDED(pin->ConnectionMediaType(&mediaType));
  if (connected) {
    if (IsEqualGUID(mediaType.formattype, FORMAT_VideoInfo) && mediaType.pbFormat &&
        mediaType.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mediaType.pbFormat);
      const BITMAPINFOHEADER& bmi = info->bmiHeader;
      m_nWidth = bmi.biWidth;
      if (bmi.biHeight < 0) {
        m_nHeight = -static_cast<int64_t>(bmi.biHeight);
        m_bBottomUp = 0;
      } else {
        m_nHeight = bmi.biHeight;
        m_bBottomUp = 1;
      }
      // biSizeImage may be 0 for uncompressed formats, and a height of 0 gives no stride:
      // then the rows are laid out as DIB rows are, padded to 4 bytes.
      const int64_t sizeImage = static_cast<uint32_t>(bmi.biSizeImage);
      if (sizeImage != 0 && m_nHeight != 0)
        m_nStride = sizeImage / m_nHeight;
      else
        m_nStride = PaddedRowBytes(m_nWidth, bmi.biBitCount != 0 ? bmi.biBitCount : 24);
      if (info->AvgTimePerFrame != 0) {
        m_nFrameTime = info->AvgTimePerFrame;
        m_nFrameCount = FramesInDuration(m_nDuration, info->AvgTimePerFrame);
      } else {
        m_nFrameCount = 1;
      }
    }
    ClearMediaType(mediaType);
  }
  pin.Reset();
  if (!connected) return;

  // A source that counts frames itself overrides the computed count.
  GUID savedFormat;
  if (FAILED(m_pSeeking->GetTimeFormat(&savedFormat)) ||
      m_pSeeking->IsFormatSupported(&TIME_FORMAT_FRAME) != S_OK)
    return;
  if (FAILED(m_pSeeking->SetTimeFormat(&TIME_FORMAT_FRAME))) return;
  LONGLONG stopFrames = 0;
  if (SUCCEEDED(m_pSeeking->GetStopPosition(&stopFrames)))
    m_nFrameCount = static_cast<uint64_t>(stopFrames);
  // Left counting in frames, the graph would read every later position in the wrong unit and
  // no seek could land: such a graph is not handed out.
  if (FAILED(m_pSeeking->SetTimeFormat(&savedFormat)))
    DShowFail(533, -1, 0, "Could not restore the time format");
}

void CVkDSMultInstance::ReadDuration(IMediaSeeking* seeking) {
  LONGLONG duration = 0;
  if (FAILED(seeking->GetDuration(&duration))) return;
  m_nDuration = duration;
  m_nDurationMs = duration / 10000;
}
