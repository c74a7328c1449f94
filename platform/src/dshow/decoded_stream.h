// A decoder's source of samples: the media engine behind one elementary stream, seen as a
// sequence of decoded frames or PCM chunks written straight into sample buffers.
//
// Threading: Next and Seek are used by one thread at a time (the pump's decoding thread while
// running, the application thread for seeks while stopped); Finish by the delivering thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dshow/conversion_plan.h"
#include "dshow/media_sample.h"
#include "engine/media_engine.h"

namespace vkp::dshow {

class DecodedStream {
 public:
  virtual ~DecodedStream() = default;
  // The next sample starts at media time t (0 = first frame).
  virtual HRESULT Seek(int64_t mediaTime) = 0;
  // Fills `sample` with the next frame or chunk and its media position; S_FALSE at the end.
  // Video leaves the colour conversion to Finish.
  virtual HRESULT Next(MediaSample& sample) = 0;
  // Completes a sample Next filled, on the delivering thread just before delivery, while
  // Next may be filling later samples on the decoding thread. Video converts its picture
  // there: the conversion then runs beside the decoding instead of after it, and the bytes
  // are fresh in the cache when the consumer reads them.
  virtual HRESULT Finish(MediaSample& sample) = 0;
  // On the delivering thread, after a delivery that left nobody holding `sample`: its buffer
  // may be taken for the next Finish (video keeps converting into the same, cached bytes).
  virtual void Recycle(MediaSample&) {}
  // For a sample decoded but dropped undelivered (a seek, a failed stream), by the thread
  // that drops it: lets go of what it holds of the decoder (video: its picture), so that the
  // decoder does not allocate a replacement while the sample waits in the pool.
  virtual void Discard(MediaSample&) {}
  // How many of the sample's bytes lie before media time `stop` (frames are whole).
  virtual size_t BytesBefore(MediaSample& sample, int64_t stop) const = 0;
  // Fixed when the stream is made, so any thread may read it.
  virtual int64_t Duration() const = 0;
  // How many decoded samples may wait for delivery while the consumer holds the current one
  // (the pump's pool is this plus the one in delivery). Video: two frames, enough to keep the
  // decoder busy while one is converted and copied, and at 1080p already 2 x 3.1 MB of
  // pictures beyond the frame in hand; sound overrides it.
  static constexpr size_t kDefaultDecodeAhead = 2;
  virtual size_t DecodeAhead() const { return kDefaultDecodeAhead; }
  // How many decoded samples the decoding thread lets wait before it wakes a streaming thread
  // that sleeps for want of one (the first of a run and the end wake it at once). A wake-up
  // costs the decoding thread a system call and, for a sleeping core, an interrupt; video
  // wants every frame passed on at once, a sequential sound reader only wants to be kept
  // fed. At most DecodeAhead.
  virtual size_t WakeBatch() const { return 1; }
  // On the application thread, for a sample the pool has just made: buffers allocated here
  // rather than at its first Next, so that reading allocates nothing once the graph runs.
  virtual void Prepare(MediaSample&) const {}
};

// Both take over the engine. Video converts where and on the threads `plan` says.
std::unique_ptr<DecodedStream> MakeVideoStream(std::unique_ptr<engine::VideoEngine> engine,
                                               const ConversionPlan& plan);
std::unique_ptr<DecodedStream> MakeAudioStream(std::unique_ptr<engine::AudioEngine> engine);

}  // namespace vkp::dshow
