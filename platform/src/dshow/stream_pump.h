// The streaming of one decoder while its graph runs: a decoding thread fills samples from
// the engine ahead of delivery (at most the stream's DecodeAhead waiting), and the streaming thread
// finishes them (video: converts the picture) and pushes them in order into the downstream
// pin (the Sample Grabber, which calls its callback there, then the renderer). A consumer that
// parks the callback parks the streaming thread; the decoding thread then stops once its bounded
// queue is full. Nothing polls: each thread sleeps on its own condition variable.
//
// Both threads are taken at the first Start (from the threads earlier pumps left, see
// pump_threads.h) and serve the pump until it is destroyed: Stop parks
// them (and returns once neither touches the engine or the downstream pin), Start wakes them.
// A consumer that reads one frame per seek (random access) stops and runs the graph for each,
// and making and joining two threads each time would cost more than a small frame's decode.
// After a seek, and at the first run, the streaming thread decodes the first sample itself, so
// that frame is not handed from one thread to the other on its way out; decoding ahead resumes
// once its delivery has returned and no stop followed within a few tens of microseconds.
//
// Samples decoded but not delivered survive Stop, so a Run without a seek continues with
// the first sample not yet delivered; a seek drops them.
//
// Threading: Start, Stop, Seek and the setters are called by the application thread (the
// graph manager, holding its lock); Seek only while stopped. SetStopTime also while running
// (a seek changes the stop on a running graph, and a new stop alone applies on the fly): the
// streaming thread reads it under the pump's lock before each delivery, so it takes effect
// from the next sample on. Position and StopTime may be read from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "annotated_mutex.h"
#include "dshow/decoded_stream.h"
#include "dshow/media_sample.h"
#include "dshow/pump_threads.h"

namespace vkp::dshow {

class Pin;

// Told, on the streaming thread, how a run of the stream ended.
class StreamEndListener {
 public:
  // The stream ended and nothing downstream of the pump can pass that on.
  virtual void StreamEnded() = 0;
  // Decoding failed; the stream ends after this.
  virtual void StreamFailed(HRESULT hr) = 0;

 protected:
  ~StreamEndListener() = default;
};

class StreamPump {
 public:
  // `stream` outlives the pump.
  explicit StreamPump(DecodedStream& stream);
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;
  ~StreamPump();

  // Starts streaming (making both threads the first time). `downstream` (may be null:
  // samples are then dropped) and `listener` must stay valid until Stop returns.
  HRESULT Start(Pin* downstream, StreamEndListener& listener);
  // Returns once both threads are parked: neither touches the engine, the downstream pin or
  // the listener until the next Start. The caller must have released a consumer that parks
  // the streaming thread inside a callback.
  void Stop();

  // While stopped: the next sample delivered is the one at media time t; sample times
  // restart at 0 there. At or past the end, the next run delivers only the end of stream.
  HRESULT Seek(int64_t mediaTime);
  // Stopped or running: samples starting at or after `stop` are not delivered.
  void SetStopTime(int64_t stop);
  int64_t StopTime() const;
  // The end of the sample delivered last, or the position seeked to.
  int64_t Position() const;

 private:
  void DecodeLoop();
  void DeliverLoop();
  // Whether the decoding thread may decode a sample ahead now (while the first sample after
  // a seek is pending, the streaming thread decodes it).
  bool DecoderHasWork() const REQUIRES(mutex_);
  // On the streaming thread, after a seek: decodes the first sample into ready_ (or ends
  // the stream), the engine being free.
  void DecodeFirst();
  // Whether the decoding thread should wake the streaming thread for what is queued: at the
  // end, for the first sample of a run, and otherwise once the stream's WakeBatch is ready.
  bool DeliveryDue() const REQUIRES(mutex_);
  // A thread finished work done outside the lock; wakes a Stop waiting for it.
  void WorkDone(bool* busy) REQUIRES(mutex_);
  // Queues a sample the engine filled with `hr` (or returns it to the pool and ends the
  // stream), and marks the decoding done.
  void QueueDecoded(MediaSample* sample, HRESULT hr) REQUIRES(mutex_);
  // On the streaming thread: reports a failure, then passes the end of stream on.
  void EndStream(HRESULT failure);
  // A pooled sample nobody else holds; null when out of memory.
  MediaSample* TakeFreeSample() REQUIRES(mutex_);
  void ReleaseQueued() REQUIRES(mutex_);

  DecodedStream& stream_;
  Pin* downstream_ = nullptr;
  StreamEndListener* listener_ = nullptr;

  mutable Mutex mutex_;
  std::condition_variable sampleFreed_;    // wakes the decoding thread
  std::condition_variable sampleDecoded_;  // wakes the streaming thread
  std::condition_variable parked_;         // wakes Stop once both threads are idle
  // Pool references, poolSize_ in all (the stream's DecodeAhead and the one in delivery);
  // both lists are reserved to that, so streaming allocates nothing.
  const size_t poolSize_;
  // Decoded samples that wake the streaming thread (see DecodedStream::WakeBatch).
  const size_t wakeBatch_;
  std::vector<MediaSample*> free_ GUARDED_BY(mutex_);
  std::vector<MediaSample*> ready_ GUARDED_BY(mutex_);  // decoded, in media order
  // Decoding reached the end (or failed) after ready_.
  bool endQueued_ GUARDED_BY(mutex_) = false;
  HRESULT failure_ GUARDED_BY(mutex_) = S_OK;
  bool running_ GUARDED_BY(mutex_) = false;  // between Start and Stop
  bool quit_ GUARDED_BY(mutex_) = false;     // the destructor: the threads end
  // A thread works outside the lock (the engine, the downstream pin, the listener).
  bool decoding_ GUARDED_BY(mutex_) = false;      // either thread is inside the engine's Next
  bool delivering_ GUARDED_BY(mutex_) = false;    // the streaming thread finishes or delivers
  bool endDelivered_ GUARDED_BY(mutex_) = false;  // this run passed its end on already
  bool discontinuity_ GUARDED_BY(mutex_) = true;  // the next delivery is the first after a seek
  // After a seek only the first sample is decoded (by the streaming thread) until its
  // delivery has returned: a consumer that takes one frame and seeks again (random access)
  // would otherwise pay for frames decoded ahead in vain, and wait for the one in progress.
  // The same from the start of the stream: a reader that opens a file for one frame (a
  // thumbnail, an image page, a look at the format) stops right after it, and a decoder with
  // a thread per core would first have to be handed a packet per thread for the next one,
  // which that stop then waits for.
  bool firstPending_ GUARDED_BY(mutex_) = true;
  bool firstDecoded_ GUARDED_BY(mutex_) = false;  // since the seek
  bool runStarting_ GUARDED_BY(mutex_) = false;   // nothing delivered yet since Start
  bool draining_ GUARDED_BY(mutex_) = false;      // the streaming thread delivers what is ready
  // The first sample after a seek has been delivered and released, and nothing is decoded
  // ahead until kHoldAheadAfterFirst has passed without a stop. A reader that takes one frame
  // per seek releases it and stops the graph straight after, and a decode started in between
  // is one that Stop must wait for, in vain: on two cores the released streaming thread
  // often runs before the reader reaches Stop, and half the random requests of a 480p MJPEG
  // file paid a whole frame's decode for it. A reader that steps on waits this long once.
  bool holdAhead_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point holdAheadUntil_ GUARDED_BY(mutex_);
  static constexpr std::chrono::microseconds kHoldAheadAfterFirst{50};
  int64_t segmentStart_ GUARDED_BY(mutex_) = 0;  // media time that sample times count from
  int64_t stopTime_ GUARDED_BY(mutex_) = INT64_MAX;
  int64_t position_ GUARDED_BY(mutex_) = 0;

  PumpThread decoder_;
  PumpThread streamer_;
};

}  // namespace vkp::dshow
