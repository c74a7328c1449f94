// The graph's event queue behind IMediaEvent, with the manual-reset event that is signalled
// exactly while the queue holds events.
//
// Threading: any thread. Streaming threads post; the application waits and takes.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>

#include "annotated_mutex.h"
#include "vkplatform/dshow.h"

namespace vkp::dshow {

class EventQueue {
 public:
  // Events beyond this many are dropped (a graph posts a handful per run).
  static constexpr size_t kMaxQueued = 256;

  // Fails when the event handle cannot be created.
  static HRESULT Create(std::unique_ptr<EventQueue>* queue);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  ~EventQueue();

  // Owned by the queue; valid as long as it lives.
  HANDLE Handle() const { return handle_; }
  void Post(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Takes the oldest event, waiting up to msTimeout (negative: no limit); E_ABORT when none.
  HRESULT Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout);
  // Takes the first completion event (EC_COMPLETE, EC_ERRORABORT, EC_USERABORT), waiting
  // up to msTimeout; E_ABORT when none came.
  HRESULT WaitForCompletion(LONG msTimeout, LONG* code);
  // Drops queued events with this code.
  void Discard(LONG code);

 private:
  struct Event {
    LONG code;
    LONG_PTR param1, param2;
  };
  explicit EventQueue(HANDLE handle) : handle_(handle) {}
  // Caller holds mutex_: the handle mirrors whether events are queued.
  void SyncHandle() REQUIRES(mutex_);

  const HANDLE handle_;
  Mutex mutex_;
  std::condition_variable posted_;
  std::deque<Event> events_ GUARDED_BY(mutex_);
};

}  // namespace vkp::dshow
