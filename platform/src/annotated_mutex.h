// std::mutex and its scoped lock as capabilities the thread-safety analysis understands
// (libstdc++'s own carry no annotations). Same cost as the standard types: one std::mutex,
// one std::unique_lock; condition variables wait through the scoped lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "thread_annotations.h"

namespace vkp {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds the mutex for its scope. A wait releases it while blocked and holds it again when
// the predicate is checked and when the wait returns; predicates are lambdas declared
// REQUIRES(the mutex).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  template <class Predicate>
  void Wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, ready);
  }
  // False when the time ran out with the predicate still false.
  template <class Rep, class Period, class Predicate>
  bool WaitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout,
               Predicate ready) {
    return cv.wait_for(lock_, timeout, ready);
  }
  template <class Clock, class Duration, class Predicate>
  bool WaitUntil(std::condition_variable& cv, std::chrono::time_point<Clock, Duration> deadline,
                 Predicate ready) {
    return cv.wait_until(lock_, deadline, ready);
  }
  // Checks the predicate without waiting, under the held mutex (which the analysis cannot
  // tie to this lock here, as the waits' predicates are checked inside the standard library).
  template <class Predicate>
  bool Test(Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
    return ready();
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vkp
