// Unnamed auto-reset and manual-reset events and the waits on them.
//
// Design: each event has its own mutex over its state and its waiters' registrations, so
// graphs of different instances (each pumping its frames through its own events) never wait
// on one another; the handle table has a reader/writer lock that lookups take shared. Each
// blocked wait owns a condition variable and a mutex for its outcome, and registers with each
// event it waits on. SetEvent hands the signal to a registered waiter directly (the first one
// in registration order for an auto-reset event, all of them for a manual-reset one), so an
// auto-reset SetEvent releases exactly one wait, and with nobody waiting it stays signalled
// for the next wait. A wait on several events looks at and registers with all of them under
// all their mutexes (taken in address order), so the invariant holds: while a waiter is
// registered and not yet satisfied, none of its events is signalled, and a wait-any
// satisfied by a hand-off never skips a lower signalled index. Lock order: events by address,
// then a waiter; the table's lock is held alone. Nothing spins: waiters sleep on their own
// condition variable until a hand-off or their deadline.
//
// Handles are table keys, never addresses: a closed or foreign value is simply absent and
// fails cleanly. Values are never reused, so a stale handle cannot reach a newer event.
// A wait keeps its events alive, so closing a handle that another thread waits on is safe
// (that wait then ends only by a signal delivered before the close, or by its time-out).
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vkplatform/fault.h"
#include "vkplatform/win32.h"

namespace {

struct Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  int satisfiedIndex = -1;  // index in the wait's handle array, set by the hand-off
};

struct Event {
  Event(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
  std::mutex mutex;  // guards `signalled` and `waiters`
  const bool manualReset;
  bool signalled;
  std::vector<std::pair<Waiter*, int>> waiters;  // registration order; (waiter, its index)
};

struct EventTable {
  std::shared_mutex mutex;  // exclusive to add or remove handles, shared to look one up
  std::unordered_map<uintptr_t, std::shared_ptr<Event>> events;
  // Windows handle values are multiples of 4; starting high keeps small integers foreign.
  uintptr_t nextHandle = 0x10000;
};

// Never destroyed: events may still be closed from other objects' static destructors.
EventTable& Table() {
  static EventTable& table = *new EventTable;
  return table;
}

std::shared_ptr<Event> Find(HANDLE handle) {
  EventTable& table = Table();
  std::shared_lock lock(table.mutex);
  auto it = table.events.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.events.end() ? nullptr : it->second;
}

// Caller holds event.mutex.
void HandOff(Event& event) {
  for (auto& [waiter, index] : event.waiters) {
    {
      std::lock_guard lock(waiter->mutex);
      if (waiter->satisfiedIndex >= 0) continue;  // already released by another event
      waiter->satisfiedIndex = index;
    }
    // The waiter cannot leave (and destroy its condition variable) before it has taken this
    // event's mutex to deregister, which the caller holds.
    waiter->wake.notify_one();
    if (!event.manualReset) return;  // the signal is consumed by this one wait
  }
  event.signalled = true;
  // A manual-reset event stays signalled after releasing its waiters; an auto-reset event
  // gets here only when nobody could take the signal, so it stays pending.
}

// The distinct events of a wait, locked together in address order (a handle may be listed
// twice), unlocked when it goes.
class EventLocks {
 public:
  EventLocks(const std::shared_ptr<Event>* events, DWORD count) {
    for (DWORD i = 0; i < count; ++i) order_[i] = events[i].get();
    std::sort(order_.begin(), order_.begin() + count);
    count_ =
        static_cast<DWORD>(std::unique(order_.begin(), order_.begin() + count) - order_.begin());
    for (DWORD i = 0; i < count_; ++i) order_[i]->mutex.lock();
  }
  ~EventLocks() {
    for (DWORD i = count_; i > 0; --i) order_[i - 1]->mutex.unlock();
  }
  EventLocks(const EventLocks&) = delete;
  EventLocks& operator=(const EventLocks&) = delete;

 private:
  std::array<Event*, MAXIMUM_WAIT_OBJECTS> order_{};
  DWORD count_ = 0;
};

DWORD LastErrorFromHResult(HRESULT hr) {
  const auto bits = static_cast<uint32_t>(hr);
  return (bits & 0xFFFF0000u) == 0x80070000u ? (bits & 0xFFFFu) : bits;
}

}  // namespace

HANDLE WINAPI CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (const HRESULT hr = VkFaultCheck("CreateEventA", nullptr); hr != S_OK) {
    SetLastError(LastErrorFromHResult(hr));
    return nullptr;
  }
  if (security || name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
  EventTable& table = Table();
  std::unique_lock lock(table.mutex);
  const uintptr_t value = table.nextHandle;
  table.nextHandle += 4;
  table.events.emplace(value, std::move(event));
  return reinterpret_cast<HANDLE>(value);
}

BOOL WINAPI SetEvent(HANDLE handle) {
  const auto event = Find(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(event->mutex);
  HandOff(*event);
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  const auto event = Find(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(event->mutex);
  event->signalled = false;
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  std::unique_lock lock(Table().mutex);
  if (Table().events.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace {

// Test-only: an armed fault ends a finite wait at once without consuming any event, as a
// time-out or, for any other result, as a failure. Infinite waits are never injected: they
// cannot time out, and a test must not turn a parked callback loose.
bool InjectedWaitResult(const char* call, DWORD milliseconds, DWORD* result) {
  if (milliseconds == INFINITE) return false;
  const HRESULT hr = VkFaultCheck(call, nullptr);
  if (hr == S_OK) return false;
  if (hr == VK_WAIT_TIMEOUT_FAULT) {
    *result = WAIT_TIMEOUT;
    return true;
  }
  SetLastError(static_cast<DWORD>(hr) & 0xFFFFu);
  *result = WAIT_FAILED;
  return true;
}

DWORD WaitAny(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
              const char* call) {
  // Only wait-any exists here; a wait-all request is refused rather than misread.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (DWORD injected = 0; InjectedWaitResult(call, milliseconds, &injected)) return injected;
  const auto start = std::chrono::steady_clock::now();

  // On the stack: a wait allocates nothing (readers wait once per buffer they fill).
  std::array<std::shared_ptr<Event>, MAXIMUM_WAIT_OBJECTS> events;
  for (DWORD i = 0; i < count; ++i) {
    events[i] = Find(handles[i]);
    if (!events[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  Waiter waiter;
  {
    EventLocks locks(events.data(), count);
    for (DWORD i = 0; i < count; ++i) {
      if (!events[i]->signalled) continue;
      if (!events[i]->manualReset) events[i]->signalled = false;
      return WAIT_OBJECT_0 + i;
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    for (DWORD i = 0; i < count; ++i) events[i]->waiters.emplace_back(&waiter, static_cast<int>(i));
  }
  {
    std::unique_lock lock(waiter.mutex);
    const auto released = [&waiter] { return waiter.satisfiedIndex >= 0; };
    if (milliseconds == INFINITE)
      waiter.wake.wait(lock, released);
    else
      waiter.wake.wait_until(lock, start + std::chrono::milliseconds(milliseconds), released);
  }
  // A hand-off may still come until the waiter is off every event; once off, the outcome is
  // final.
  {
    EventLocks locks(events.data(), count);
    for (DWORD i = 0; i < count; ++i)
      std::erase_if(events[i]->waiters,
                    [&waiter](const auto& entry) { return entry.first == &waiter; });
  }
  std::lock_guard lock(waiter.mutex);
  return waiter.satisfiedIndex >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(waiter.satisfiedIndex)
                                    : WAIT_TIMEOUT;
}

}  // namespace

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitAny(1, &handle, FALSE, milliseconds, "WaitForSingleObject");
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  return WaitAny(count, handles, waitAll, milliseconds, "WaitForMultipleObjects");
}
