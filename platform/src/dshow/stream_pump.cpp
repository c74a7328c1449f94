#include "dshow/stream_pump.h"

#include <algorithm>
#include <system_error>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "dshow/pin.h"

namespace vkp::dshow {

StreamPump::StreamPump(DecodedStream& stream)
    : stream_(stream),
      poolSize_(stream.DecodeAhead() + 1),
      wakeBatch_(std::clamp<size_t>(stream.WakeBatch(), 1, stream.DecodeAhead())) {
  MutexLock lock(mutex_);
  free_.reserve(poolSize_);
  ready_.reserve(poolSize_);
}

StreamPump::~StreamPump() {
  Stop();
  {
    MutexLock lock(mutex_);
    quit_ = true;
  }
  sampleFreed_.notify_all();
  sampleDecoded_.notify_all();
  if (streamer_.joinable()) streamer_.join();
  if (decoder_.joinable()) decoder_.join();
  MutexLock lock(mutex_);
  ReleaseQueued();
  for (MediaSample* sample : free_) sample->Release();
}

HRESULT StreamPump::Start(Pin* downstream, StreamEndListener& listener) {
  bool decodeAhead = false;
  {
    MutexLock lock(mutex_);
    if (running_) return S_OK;
    while (free_.size() + ready_.size() < poolSize_) {
      MediaSample* sample = MediaSample::New();
      if (!sample) return E_OUTOFMEMORY;
      stream_.Prepare(*sample);
      free_.push_back(sample);
    }
    // Read by the threads only while running, after taking the lock.
    downstream_ = downstream;
    listener_ = &listener;
    endDelivered_ = false;
    runStarting_ = true;
    running_ = true;
    decodeAhead = DecoderHasWork();
  }
  if (!decoder_.joinable() || !streamer_.joinable()) {
    try {
      if (!decoder_.joinable())
        decoder_ = PumpThread(PumpThread::Role::Decoding, [this] { DecodeLoop(); });
      if (!streamer_.joinable())
        streamer_ = PumpThread(PumpThread::Role::Streaming, [this] { DeliverLoop(); });
    } catch (const std::system_error&) {
      Stop();
      return E_OUTOFMEMORY;
    }
  }
  // Only a thread with work is woken: after a seek that is the streaming thread alone, and
  // a thread woken in vain competes for a core with the one that has the frame to make.
  if (decodeAhead) sampleFreed_.notify_one();
  sampleDecoded_.notify_one();
  return S_OK;
}

void StreamPump::Stop() {
  MutexLock lock(mutex_);
  if (!running_) return;
  running_ = false;  // the threads look at it before each piece of work
  lock.Wait(parked_, [this]() REQUIRES(mutex_) { return !decoding_ && !delivering_; });
}

HRESULT StreamPump::Seek(int64_t mediaTime) {
  MutexLock lock(mutex_);
  ReleaseQueued();
  failure_ = S_OK;
  discontinuity_ = true;
  segmentStart_ = position_ = mediaTime;
  firstPending_ = true;
  firstDecoded_ = false;
  holdAhead_ = false;
  endQueued_ = mediaTime >= stream_.Duration();
  if (endQueued_) return S_OK;  // nothing left to decode; the engine stays where it was
  const HRESULT hr = stream_.Seek(mediaTime);
  if (FAILED(hr)) endQueued_ = true;
  return hr;
}

void StreamPump::SetStopTime(int64_t stop) {
  MutexLock lock(mutex_);
  stopTime_ = stop;
}

int64_t StreamPump::StopTime() const {
  MutexLock lock(mutex_);
  return stopTime_;
}

int64_t StreamPump::Position() const {
  MutexLock lock(mutex_);
  return position_;
}

void StreamPump::ReleaseQueued() {
  for (MediaSample* sample : ready_) {
    stream_.Discard(*sample);
    free_.push_back(sample);
  }
  ready_.clear();
}

MediaSample* StreamPump::TakeFreeSample() {
  MediaSample* sample = free_.back();
  free_.pop_back();
  if (sample->References() == 1) return sample;
  // Someone kept the sample after its callback: it is theirs now, and the pool makes another.
  sample->Release();
  return MediaSample::New();
}

void StreamPump::WorkDone(bool* busy) {
  *busy = false;
  if (!running_) parked_.notify_all();
}

bool StreamPump::DecoderHasWork() const {
  return running_ && !decoding_ && !endQueued_ && !free_.empty() && !firstPending_ && !holdAhead_;
}

void StreamPump::DecodeLoop() {
  for (;;) {
    MediaSample* sample = nullptr;
    {
      MutexLock lock(mutex_);
      lock.Wait(sampleFreed_, [this]() REQUIRES(mutex_) { return quit_ || DecoderHasWork(); });
      if (quit_) return;
      sample = TakeFreeSample();
      if (!sample) {
        failure_ = E_OUTOFMEMORY;
        endQueued_ = true;
        sampleDecoded_.notify_one();
        continue;
      }
      decoding_ = true;
    }
    // The engine is this thread's alone while decoding_ is set.
    const HRESULT hr = stream_.Next(*sample);
    bool wake = false;
    {
      MutexLock lock(mutex_);
      QueueDecoded(sample, hr);
      wake = DeliveryDue();
    }
    if (wake) sampleDecoded_.notify_one();
  }
}

bool StreamPump::DeliveryDue() const {
  if (ready_.empty()) return endQueued_;
  return runStarting_ || endQueued_ || ready_.size() >= wakeBatch_ ||
         free_.empty();  // the decoder waits for a sample: let it have one
}

void StreamPump::DecodeFirst() {
  MediaSample* sample = nullptr;
  {
    MutexLock lock(mutex_);
    sample = TakeFreeSample();
    if (!sample) {
      failure_ = E_OUTOFMEMORY;
      endQueued_ = true;
      return;
    }
    decoding_ = true;
  }
  const HRESULT hr = stream_.Next(*sample);
  MutexLock lock(mutex_);
  QueueDecoded(sample, hr);
}

void StreamPump::QueueDecoded(MediaSample* sample, HRESULT hr) {
  // Kept even when a stop came meanwhile: the next run delivers it.
  // A stream that ended meanwhile (a conversion failed) takes no further samples.
  if (hr == S_OK && !endQueued_) {
    ready_.push_back(sample);
    firstDecoded_ = true;
  } else {
    free_.push_back(sample);
    endQueued_ = true;
    if (FAILED(hr) && SUCCEEDED(failure_)) failure_ = hr;
  }
  WorkDone(&decoding_);
}

void StreamPump::EndStream(HRESULT failure) {
  if (FAILED(failure)) listener_->StreamFailed(failure);
  if (downstream_)
    downstream_->DeliverEndOfStream();
  else
    listener_->StreamEnded();
}

void StreamPump::DeliverLoop() {
#ifdef __linux__
  // The hold after a seek's first sample is a wait of tens of microseconds, which the
  // default timer slack (50 us) would double.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  for (;;) {
    MediaSample* sample = nullptr;
    HRESULT failure = S_OK;
    size_t length = 0;
    bool decodeFirst = false;
    {
      MutexLock lock(mutex_);
      const auto hasWork = [this]() REQUIRES(mutex_) {
        if (quit_) return true;
        // After the end of a run has been passed on, nothing more until the next Start.
        if (!running_ || endDelivered_) return false;
        // Once woken, the streaming thread delivers all that is ready before it sleeps again.
        if (ready_.empty())
          draining_ = false;
        else if (DeliveryDue())
          draining_ = true;
        if (draining_ || (ready_.empty() && endQueued_)) return true;
        return firstPending_ && !firstDecoded_ && !decoding_ && !free_.empty();
      };
      while (holdAhead_) {
        if (lock.WaitUntil(sampleDecoded_, holdAheadUntil_, hasWork)) break;
        // No stop came: the reader wants the frames that follow.
        holdAhead_ = false;
        if (DecoderHasWork()) sampleFreed_.notify_one();
      }
      lock.Wait(sampleDecoded_, hasWork);
      if (quit_) return;
      delivering_ = true;
      if (ready_.empty() && !endQueued_) {
        decodeFirst = true;
      } else if (!ready_.empty()) {
        MediaSample* next = ready_.front();
        length = stream_.BytesBefore(*next, stopTime_);
        if (length > 0) {
          sample = next;
          ready_.erase(ready_.begin());
          const int64_t start = sample->MediaStart() - segmentStart_;
          sample->Stamp(start, start + sample->MediaDuration(), discontinuity_,
                        static_cast<LONG>(length));
          discontinuity_ = false;
        }
        // A sample at or past the stop time stays queued: the stream ends before it.
      }
      failure = failure_;
    }
    if (decodeFirst) {
      DecodeFirst();
      MutexLock lock(mutex_);
      WorkDone(&delivering_);
      continue;  // delivered (or the end passed on) by the next turn, if still running
    }
    if (!sample) {
      EndStream(failure);
      MutexLock lock(mutex_);
      endDelivered_ = true;
      WorkDone(&delivering_);
      continue;
    }
    if (const HRESULT finished = stream_.Finish(*sample); FAILED(finished)) {
      {
        // The stream ends at the frame that could not be made: nothing after it may follow,
        // now or in a later run, or frames would be counted one short.
        MutexLock lock(mutex_);
        free_.push_back(sample);
        ReleaseQueued();
        endQueued_ = true;
        failure_ = finished;
      }
      sampleFreed_.notify_one();
      EndStream(finished);
      MutexLock lock(mutex_);
      endDelivered_ = true;
      WorkDone(&delivering_);
      continue;
    }
    if (downstream_) downstream_->Receive(*sample);
    // Nobody kept the sample, so its bytes may serve the next one while still in the cache.
    if (sample->References() == 1) stream_.Recycle(*sample);
    bool decodeAhead = false;
    {
      MutexLock lock(mutex_);
      position_ = sample->MediaStart() + sample->MediaDuration();
      free_.push_back(sample);
      if (firstPending_ && running_) {
        holdAhead_ = true;
        holdAheadUntil_ = std::chrono::steady_clock::now() + kHoldAheadAfterFirst;
      }
      firstPending_ = false;
      runStarting_ = false;
      WorkDone(&delivering_);
      decodeAhead = DecoderHasWork();
    }
    if (decodeAhead) sampleFreed_.notify_one();
  }
}

}  // namespace vkp::dshow
