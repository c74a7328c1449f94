#include "dshow/event_queue.h"

#include <algorithm>
#include <chrono>

namespace vkp::dshow {

namespace {

bool IsCompletion(LONG code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

// Waits on `cv` until `ready` holds or the time-out passes (negative: no limit).
template <class Ready>
bool WaitUntil(std::condition_variable& cv, MutexLock& lock, LONG msTimeout, Ready ready) {
  // A poll only looks: a timed wait on a deadline already past still sleeps out the kernel's
  // timer slack (about 50 us), and a reader drains the queue with polls before every run.
  if (msTimeout == 0) return lock.Test(ready);
  if (msTimeout < 0) {
    lock.Wait(cv, ready);
    return true;
  }
  return lock.WaitFor(cv, std::chrono::milliseconds(msTimeout), ready);
}

}  // namespace

HRESULT EventQueue::Create(std::unique_ptr<EventQueue>* queue) {
  HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!handle) return E_OUTOFMEMORY;
  queue->reset(new EventQueue(handle));
  return S_OK;
}

EventQueue::~EventQueue() {
  CloseHandle(handle_);
}

void EventQueue::SyncHandle() {
  if (events_.empty())
    ResetEvent(handle_);
  else
    SetEvent(handle_);
}

void EventQueue::Post(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    MutexLock lock(mutex_);
    if (events_.size() >= kMaxQueued) return;
    events_.push_back({code, param1, param2});
    SyncHandle();
  }
  posted_.notify_all();
}

HRESULT EventQueue::Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  MutexLock lock(mutex_);
  if (!WaitUntil(posted_, lock, msTimeout, [this]() REQUIRES(mutex_) { return !events_.empty(); }))
    return E_ABORT;
  const Event event = events_.front();
  events_.pop_front();
  SyncHandle();
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT EventQueue::WaitForCompletion(LONG msTimeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  MutexLock lock(mutex_);
  auto completion = [this]() REQUIRES(mutex_) {
    return std::find_if(events_.begin(), events_.end(),
                        [](const Event& e) { return IsCompletion(e.code); });
  };
  if (!WaitUntil(posted_, lock, msTimeout,
                 [&]() REQUIRES(mutex_) { return completion() != events_.end(); }))
    return E_ABORT;
  const auto found = completion();
  *code = found->code;
  events_.erase(found);
  SyncHandle();
  return S_OK;
}

void EventQueue::Discard(LONG code) {
  MutexLock lock(mutex_);
  std::erase_if(events_, [code](const Event& e) { return e.code == code; });
  SyncHandle();
}

}  // namespace vkp::dshow
