#include "dshow/stream_pump.h"

#include <system_error>

#include "dshow/pin.h"

namespace vkp::dshow {

StreamPump::StreamPump(DecodedStream& stream) : stream_(stream) {
  MutexLock lock(mutex_);
  free_.reserve(kPoolSize);
  ready_.reserve(kPoolSize);
}

StreamPump::~StreamPump() {
  Stop();
  MutexLock lock(mutex_);
  ReleaseQueued();
  for (MediaSample* sample : free_) sample->Release();
}

HRESULT StreamPump::Start(Pin* downstream, StreamEndListener& listener) {
  if (decoder_.joinable() || streamer_.joinable()) return S_OK;
  downstream_ = downstream;
  listener_ = &listener;
  {
    MutexLock lock(mutex_);
    stopping_ = false;
    while (free_.size() + ready_.size() < kPoolSize) {
      MediaSample* sample = MediaSample::New();
      if (!sample) return E_OUTOFMEMORY;
      free_.push_back(sample);
    }
  }
  try {
    decoder_ = std::thread(&StreamPump::DecodeLoop, this);
    streamer_ = std::thread(&StreamPump::DeliverLoop, this);
  } catch (const std::system_error&) {
    Stop();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void StreamPump::Stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  sampleFreed_.notify_all();
  sampleDecoded_.notify_all();
  if (streamer_.joinable()) streamer_.join();
  if (decoder_.joinable()) decoder_.join();
  MutexLock lock(mutex_);
  stopping_ = false;
}

HRESULT StreamPump::Seek(int64_t mediaTime) {
  MutexLock lock(mutex_);
  ReleaseQueued();
  failure_ = S_OK;
  discontinuity_ = true;
  segmentStart_ = position_ = mediaTime;
  firstPending_ = true;
  firstDecoded_ = false;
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

void StreamPump::DecodeLoop() {
  for (;;) {
    MediaSample* sample = nullptr;
    {
      MutexLock lock(mutex_);
      lock.Wait(sampleFreed_, [this]() REQUIRES(mutex_) {
        return stopping_ || (!endQueued_ && !free_.empty() && !(firstPending_ && firstDecoded_));
      });
      if (stopping_) return;
      sample = TakeFreeSample();
      if (!sample) {
        failure_ = E_OUTOFMEMORY;
        endQueued_ = true;
        sampleDecoded_.notify_one();
        return;
      }
    }
    // The engine is this thread's alone while the pump runs.
    const HRESULT hr = stream_.Next(*sample);
    bool ended = false;
    {
      MutexLock lock(mutex_);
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
      ended = endQueued_;
    }
    sampleDecoded_.notify_one();
    if (ended) return;
  }
}

void StreamPump::EndStream(HRESULT failure) {
  if (FAILED(failure)) listener_->StreamFailed(failure);
  if (downstream_)
    downstream_->DeliverEndOfStream();
  else
    listener_->StreamEnded();
}

void StreamPump::DeliverLoop() {
  for (;;) {
    MediaSample* sample = nullptr;
    HRESULT failure = S_OK;
    size_t length = 0;
    {
      MutexLock lock(mutex_);
      lock.Wait(sampleDecoded_,
                [this]() REQUIRES(mutex_) { return stopping_ || !ready_.empty() || endQueued_; });
      if (stopping_) return;
      if (!ready_.empty()) {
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
    if (!sample) {
      EndStream(failure);
      return;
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
      return;
    }
    if (downstream_) downstream_->Receive(*sample);
    // Nobody kept the sample, so its bytes may serve the next one while still in the cache.
    if (sample->References() == 1) stream_.Recycle(*sample);
    {
      MutexLock lock(mutex_);
      position_ = sample->MediaStart() + sample->MediaDuration();
      free_.push_back(sample);
      firstPending_ = false;
    }
    sampleFreed_.notify_one();
  }
}

}  // namespace vkp::dshow
