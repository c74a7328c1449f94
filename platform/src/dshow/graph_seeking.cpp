// Positioning the graph (IMediaSeeking). The decoders hold the positions; the graph applies
// a seek to every stream it renders and reports the positions of its primary stream.
#include <algorithm>

#include "dshow/decoder_filter.h"
#include "dshow/filter_graph.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

namespace {

constexpr DWORD kSeekingCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                       AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                       AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
// Asks SetPositions to write the positions it set back through its pointers.
constexpr DWORD kSeekingReturnTime = 0x8;

// Streams of one file may differ in length, so the longest one counts; without decoders the result
// is 0.
int64_t MaxDuration(const std::vector<DecoderFilter*>& decoders) {
  int64_t duration = 0;
  for (const DecoderFilter* decoder : decoders) duration = std::max(duration, decoder->Duration());
  return duration;
}

}  // namespace

// The frame time must be positive because FromMediaTime divides by it. Both conversions check this
// before they use the primary decoder, which also covers its being null.
bool FilterGraph::FrameFormatSupported() const {
  const DecoderFilter* primary = PrimaryDecoder();
  return primary && primary->IsVideo() && primary->CountsFrames() && primary->FrameTime() > 0;
}

// Frame n starts at n frame times; frame numbers at or past the count mean the end.
HRESULT FilterGraph::ToMediaTime(LONGLONG value, const GUID& format, LONGLONG* mediaTime) const {
  // Media time passes through unchanged and unclamped, and needs no decoder. For frames, take 25
  // frames per second, a frame time of 400,000 (units of 100 ns) and 250 frames: frame 10 gives
  // 4,000,000, and frame 250 gives the stream's duration.
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *mediaTime = value;
    return S_OK;
  }
  if (!(format == TIME_FORMAT_FRAME) || !FrameFormatSupported()) return E_INVALIDARG;
  const DecoderFilter* video = PrimaryDecoder();
  // Must come before the unsigned cast below, where -1 would turn into a huge number and be taken
  // for the end.
  if (value < 0) value = 0;
  *mediaTime =
      uint64_t(value) >= video->FrameCount() ? video->Duration() : value * video->FrameTime();
  return S_OK;
}

// A position counts the frame it falls in; a stop counts every frame that starts before it.
HRESULT FilterGraph::FromMediaTime(LONGLONG mediaTime, const GUID& format, bool isStop,
                                   LONGLONG* value) const {
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *value = mediaTime;
    return S_OK;
  }
  if (!(format == TIME_FORMAT_FRAME) || !FrameFormatSupported()) return E_INVALIDARG;
  const DecoderFilter* video = PrimaryDecoder();
  const int64_t frameTime = video->FrameTime();
  const auto frames = static_cast<LONGLONG>(video->FrameCount());
  // The two ends are settled first, so the division below sees only times inside the stream.
  if (mediaTime <= 0) {
    *value = 0;
  } else if (mediaTime >= video->Duration()) {
    *value = frames;
  } else {
    // With a frame time of 400,000, the time 1,000,000 lies in frame 2, which starts at 800,000.
    // As a position it gives 2; as a stop it rounds up to 3, since frames 0, 1 and 2 start before
    // it. The cap covers a duration longer than the frame count times the frame time.
    const LONGLONG frame = isStop ? (mediaTime + frameTime - 1) / frameTime : mediaTime / frameTime;
    *value = std::min(frame, frames);
  }
  return S_OK;
}

STDMETHODIMP FilterGraph::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = kSeekingCapabilities;
  return S_OK;
}

// Reduces *caps to what is supported. S_OK means everything asked for is there, S_FALSE only part
// of it, E_FAIL nothing; asking for nothing gives S_OK.
STDMETHODIMP FilterGraph::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  const DWORD asked = *caps;
  *caps &= kSeekingCapabilities;
  if (*caps == asked) return S_OK;
  return *caps ? S_FALSE : E_FAIL;
}

STDMETHODIMP FilterGraph::IsFormatSupported(const GUID* format) {
  if (const HRESULT hr = VkFaultCheck("IsFormatSupported", nullptr); hr != S_OK) return hr;
  if (!format) return E_POINTER;
  if (*format == TIME_FORMAT_MEDIA_TIME) return S_OK;
  MutexLock lock(mutex_);
  return *format == TIME_FORMAT_FRAME && FrameFormatSupported() ? S_OK : S_FALSE;
}

STDMETHODIMP FilterGraph::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetTimeFormat(GUID* format) {
  if (const HRESULT hr = VkFaultCheck("GetTimeFormat", nullptr); hr != S_OK) return hr;
  if (!format) return E_POINTER;
  MutexLock lock(mutex_);
  *format = timeFormat_;
  return S_OK;
}

STDMETHODIMP FilterGraph::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  MutexLock lock(mutex_);
  return *format == timeFormat_ ? S_OK : S_FALSE;
}

STDMETHODIMP FilterGraph::SetTimeFormat(const GUID* format) {
  if (const HRESULT hr = VkFaultCheck("SetTimeFormat", nullptr); hr != S_OK) return hr;
  if (!format) return E_POINTER;
  MutexLock lock(mutex_);
  // The format decides how later calls read and report positions, so it stays fixed while the
  // graph runs.
  if (state_.load() == State_Running) return VFW_E_WRONG_STATE;
  if (!(*format == TIME_FORMAT_MEDIA_TIME) &&
      !(*format == TIME_FORMAT_FRAME && FrameFormatSupported()))
    return E_INVALIDARG;
  timeFormat_ = *format;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetDuration(LONGLONG* duration) {
  if (const HRESULT hr = VkFaultCheck("GetDuration", nullptr); hr != S_OK) return hr;
  if (!duration) return E_POINTER;
  MutexLock lock(mutex_);
  const auto decoders = RenderingDecoders();
  if (decoders.empty()) return E_NOTIMPL;
  // In frames the answer is the count of the first rendering decoder; in media time it is the
  // longest of all streams.
  if (timeFormat_ == TIME_FORMAT_FRAME) {
    *duration = static_cast<LONGLONG>(decoders.front()->FrameCount());
    return S_OK;
  }
  *duration = MaxDuration(decoders);
  return S_OK;
}

STDMETHODIMP FilterGraph::GetStopPosition(LONGLONG* stop) {
  if (const HRESULT hr = VkFaultCheck("GetStopPosition", nullptr); hr != S_OK) return hr;
  if (!stop) return E_POINTER;
  MutexLock lock(mutex_);
  const DecoderFilter* primary = PrimaryDecoder();
  if (!primary) return E_NOTIMPL;
  // Asking for stop rounding makes a stop inside a frame count that frame too, whereas
  // GetCurrentPosition rounds down.
  return FromMediaTime(primary->StopTime(), timeFormat_, true, stop);
}

STDMETHODIMP FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  MutexLock lock(mutex_);
  const DecoderFilter* primary = PrimaryDecoder();
  if (!primary) return E_NOTIMPL;
  return FromMediaTime(primary->CurrentPosition(), timeFormat_, false, current);
}

// Every conversion goes through media time, and a null format stands for the current one. The
// result is rounded as a position, so a time within a frame gives that frame's number.
STDMETHODIMP FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                            LONGLONG source, const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  MutexLock lock(mutex_);
  LONGLONG mediaTime = 0;
  if (const HRESULT hr =
          ToMediaTime(source, sourceFormat ? *sourceFormat : timeFormat_, &mediaTime);
      FAILED(hr))
    return hr;
  return FromMediaTime(mediaTime, targetFormat ? *targetFormat : timeFormat_, false, target);
}

STDMETHODIMP FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                       DWORD stopFlags) {
  if (const HRESULT hr = VkFaultCheck("SetPositions", nullptr); hr != S_OK) return hr;
  MutexLock lock(mutex_);
  return SetPositionsLocked(current, currentFlags, stop, stopFlags);
}

// A new current position on a running graph restarts its streams there (the consumer must
// have released any parked callback, as for Stop). A new stop alone applies on the fly.
HRESULT FilterGraph::SetPositionsLocked(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                        DWORD stopFlags) {
  // The low bits choose the positioning mode, the others modify the call, such as
  // kSeekingReturnTime. Mode 0 leaves that position as it is and allows its pointer to be null.
  const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((currentMode && !current) || (stopMode && !stop)) return E_POINTER;
  const auto decoders = RenderingDecoders();
  if (decoders.empty()) return E_NOTIMPL;
  const DecoderFilter* primary = decoders.front();
  const int64_t duration = MaxDuration(decoders);

  // The primary stream supplies the value for a side that is not being set, and the base for
  // relative moves.
  int64_t newCurrent = primary->CurrentPosition();
  int64_t newStop = primary->StopTime();
  if (currentMode) {
    LONGLONG time = 0;
    if (const HRESULT hr = ToMediaTime(*current, timeFormat_, &time); FAILED(hr)) return hr;
    // Every mode other than absolute is taken as an offset from the current position.
    newCurrent = currentMode == AM_SEEKING_AbsolutePositioning ? time : newCurrent + time;
  }
  if (stopMode) {
    LONGLONG time = 0;
    if (const HRESULT hr = ToMediaTime(*stop, timeFormat_, &time); FAILED(hr)) return hr;
    // With a new current position of 20,000,000, an old stop of 60,000,000 and *stop at 5,000,000,
    // the absolute mode gives 5,000,000, the relative one 65,000,000 and the remaining one
    // 25,000,000. The last builds on newCurrent before it is clamped.
    if (stopMode == AM_SEEKING_AbsolutePositioning)
      newStop = time;
    else if (stopMode == AM_SEEKING_RelativePositioning)
      newStop += time;
    else
      newStop = newCurrent + time;
  }
  // The limit is the longest stream, not the primary one. MaxDuration never returns less than 0,
  // which std::clamp needs for its bounds to be in order.
  newCurrent = std::clamp<int64_t>(newCurrent, 0, duration);
  newStop = std::clamp<int64_t>(newStop, 0, duration);

  const bool restart = currentMode && state_.load() == State_Running;
  // All decoders stop before the first one seeks, so that no stream goes on delivering from the
  // old position while another is already at the new one.
  if (restart)
    for (DecoderFilter* decoder : decoders) decoder->Stop();
  HRESULT result = S_OK;
  // The stop time is applied even when only the current position changes. A failed seek does not
  // end the loop: the other decoders still move, and the first error is returned after the
  // restart.
  for (DecoderFilter* decoder : decoders) {
    decoder->SetStopTime(newStop);
    if (!currentMode) continue;
    if (const HRESULT hr = decoder->SeekTo(newCurrent); FAILED(hr) && SUCCEEDED(result))
      result = hr;
  }
  if (currentMode) {
    // Done between stopping and restarting: a completion of the old position must go, while one
    // from the restarted streams must be kept. The number of running streams stays, as the same
    // decoders run again.
    events_->Discard(EC_COMPLETE);
    streamsEnded_.store(0);
  }
  if (restart)
    for (DecoderFilter* decoder : decoders) decoder->Run(0);

  // What goes back is the clamped position in the current time format, so a request past the end
  // returns the end.
  if (currentMode && (currentFlags & kSeekingReturnTime))
    FromMediaTime(newCurrent, timeFormat_, false, current);
  if (stopMode && (stopFlags & kSeekingReturnTime)) FromMediaTime(newStop, timeFormat_, true, stop);
  return result;
}

// Takes no lock itself, since both getters do. Either pointer may be null; when the current
// position fails, the stop is not written.
STDMETHODIMP FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current)
    if (const HRESULT hr = GetCurrentPosition(current); FAILED(hr)) return hr;
  if (stop)
    if (const HRESULT hr = GetStopPosition(stop); FAILED(hr)) return hr;
  return S_OK;
}

// The start is 0 in both formats. The end is converted as a stop, so a partly covered last frame
// is counted.
STDMETHODIMP FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  MutexLock lock(mutex_);
  const auto decoders = RenderingDecoders();
  if (decoders.empty()) return E_NOTIMPL;
  if (earliest) *earliest = 0;
  if (latest) return FromMediaTime(MaxDuration(decoders), timeFormat_, true, latest);
  return S_OK;
}

// Unclocked graphs run as fast as they decode: only the normal rate means anything.
STDMETHODIMP FilterGraph::SetRate(double rate) {
  return rate == 1.0 ? S_OK : E_NOTIMPL;
}

STDMETHODIMP FilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}

STDMETHODIMP FilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

}  // namespace vkp::dshow
