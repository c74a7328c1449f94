#include "dshow/pump_threads.h"

#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

#include "annotated_mutex.h"
#include "engine/idle_engines.h"

namespace vkp::dshow {

namespace {

using Clock = std::chrono::steady_clock;

// Never destroyed: a pump destroyed by another static's destructor still finds it.
Mutex& keepLock = *new Mutex;

}  // namespace

struct PumpThread::Worker {
  explicit Worker(Role r) : role(r) {}

  const Role role;
  std::thread thread;            // joined only once the worker is in `ended`
  std::condition_variable wake;  // work given, or the end
  std::condition_variable done;  // the work returned
  std::function<void()> work GUARDED_BY(keepLock);
  bool busy GUARDED_BY(keepLock) = false;    // work given and not yet returned
  bool parked GUARDED_BY(keepLock) = false;  // in the keep, waiting for work until parkedUntil
  bool end GUARDED_BY(keepLock) = false;     // the loop returns (the worker is in `ended`)
  Clock::time_point parkedUntil GUARDED_BY(keepLock);
};

namespace {

struct Keep {
  std::vector<PumpThread::Worker*> parked[2] GUARDED_BY(keepLock);  // by role, latest last
  std::vector<PumpThread::Worker*> ended GUARDED_BY(keepLock);      // to be joined and deleted
  std::chrono::milliseconds maxIdle GUARDED_BY(keepLock) = PumpThread::kMaxIdle;
  bool unloading GUARDED_BY(keepLock) = false;
};

Keep& keep = *new Keep;

std::vector<PumpThread::Worker*>& ParkedOf(PumpThread::Role role) REQUIRES(keepLock) {
  return keep.parked[role == PumpThread::Role::Decoding ? 0 : 1];
}

void EndLocked(PumpThread::Worker* worker) REQUIRES(keepLock) {
  worker->end = true;
  worker->parked = false;
  keep.ended.push_back(worker);
  worker->wake.notify_one();
}

// Workers whose loops have returned (or are about to), out of the keep for the caller to reap.
std::vector<PumpThread::Worker*> TakeEnded() REQUIRES(keepLock) {
  return std::exchange(keep.ended, {});
}

// Outside the lock: a worker takes it on its way out.
void Reap(std::vector<PumpThread::Worker*> ended) {
  for (PumpThread::Worker* worker : ended) {
    if (worker->thread.joinable()) worker->thread.join();
    delete worker;
  }
}

void Unpark(PumpThread::Worker* worker) REQUIRES(keepLock) {
  auto& list = ParkedOf(worker->role);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it != worker) continue;
    list.erase(it);
    break;
  }
  worker->parked = false;
}

// False when the worker is to end. A parked worker that times out leaves the keep itself; one
// not yet parked waits as long, then looks again (its owner parks it without waking it).
bool WaitForWork(PumpThread::Worker* worker, MutexLock& lock) REQUIRES(keepLock) {
  const auto ready = [worker]() REQUIRES(keepLock) { return worker->work || worker->end; };
  while (!worker->work && !worker->end) {
    const Clock::time_point deadline =
        worker->parked ? worker->parkedUntil : Clock::now() + keep.maxIdle;
    if (lock.WaitUntil(worker->wake, deadline, ready)) break;
    if (worker->parked && Clock::now() >= worker->parkedUntil) {
      Unpark(worker);
      EndLocked(worker);
      return false;
    }
  }
  return !worker->end;
}

void WorkerLoop(PumpThread::Worker* worker) {
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(keepLock);
      if (!WaitForWork(worker, lock)) return;
      work.swap(worker->work);
    }
    work();
    work = nullptr;  // what it holds goes before the owner hears that the work returned
    {
      MutexLock lock(keepLock);
      worker->busy = false;
    }
    worker->done.notify_all();
  }
}

struct EndAtUnload {
  ~EndAtUnload() {
    std::vector<PumpThread::Worker*> ended;
    {
      MutexLock lock(keepLock);
      keep.unloading = true;
      for (auto& list : keep.parked) {
        for (PumpThread::Worker* worker : std::exchange(list, {})) EndLocked(worker);
      }
      ended = TakeEnded();
    }
    Reap(std::move(ended));
  }
} endAtUnload;

}  // namespace

PumpThread::PumpThread(Role role, std::function<void()> work) {
  std::vector<Worker*> ended;
  {
    MutexLock lock(keepLock);
    ended = TakeEnded();
    auto& list = ParkedOf(role);
    if (!list.empty()) {
      worker_ = list.back();
      list.pop_back();
      worker_->parked = false;
      worker_->work = std::move(work);
      worker_->busy = true;
      worker_->wake.notify_one();
    }
  }
  Reap(std::move(ended));
  if (worker_) return;
  auto* worker = new Worker(role);
  {
    MutexLock lock(keepLock);
    worker->work = std::move(work);
    worker->busy = true;
  }
  try {
    worker->thread = std::thread(WorkerLoop, worker);
  } catch (...) {
    delete worker;
    throw;
  }
  worker_ = worker;
}

PumpThread::PumpThread(PumpThread&& other) noexcept
    : worker_(std::exchange(other.worker_, nullptr)) {}

PumpThread& PumpThread::operator=(PumpThread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    worker_ = std::exchange(other.worker_, nullptr);
  }
  return *this;
}

PumpThread::~PumpThread() {
  if (joinable()) join();
}

void PumpThread::join() {
  Worker* worker = std::exchange(worker_, nullptr);
  if (!worker) return;
  std::vector<Worker*> ended;
  {
    MutexLock lock(keepLock);
    lock.Wait(worker->done, [worker]() REQUIRES(keepLock) { return !worker->busy; });
    auto& list = ParkedOf(worker->role);
    if (!keep.unloading && engine::IdleEngines::Enabled() && list.size() < kMaxIdlePerRole) {
      worker->parked = true;
      worker->parkedUntil = Clock::now() + keep.maxIdle;
      list.push_back(worker);
    } else {
      EndLocked(worker);
    }
    ended = TakeEnded();
  }
  Reap(std::move(ended));
}

void PumpThread::EndParked() {
  std::vector<Worker*> ended;
  {
    MutexLock lock(keepLock);
    for (auto& list : keep.parked) {
      for (Worker* worker : std::exchange(list, {})) EndLocked(worker);
    }
    ended = TakeEnded();
  }
  Reap(std::move(ended));
}

std::chrono::milliseconds PumpThread::SetMaxIdle(std::chrono::milliseconds idle) {
  MutexLock lock(keepLock);
  return std::exchange(keep.maxIdle, idle);
}

size_t PumpThread::Parked() {
  MutexLock lock(keepLock);
  return keep.parked[0].size() + keep.parked[1].size();
}

}  // namespace vkp::dshow
