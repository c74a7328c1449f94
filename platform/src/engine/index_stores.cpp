#include "engine/index_stores.h"

#include <pthread.h>

#include <atomic>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

#include "annotated_mutex.h"

namespace vkp::engine::index_stores {

namespace {

bool StoreNow(const std::string& path, int stream, const StreamTraits& traits,
              const FrameIndex& index, disk_index::PacketOrigin origin,
              const FileVersion& version) {
  const std::string bytes = disk_index::Serialize(path, stream, traits, index, origin);
  // Identified as it is now: an index of another version of the file must not carry this one's
  // identity.
  FileVersion now;
  return !bytes.empty() && FileVersionOf(path, &now) && now == version &&
         disk_index::Store(path, stream, bytes);
}

struct Store {
  std::thread thread;
  bool ended = false;
};

class Stores {
 public:
  // Begins a store on a thread of its own; false when kMaxUnderWay are under way or no thread
  // can be made.
  bool Start(std::function<void()> work) {
    std::list<Store> reaped;
    bool started = false;
    {
      MutexLock lock(mutex_);
      Reap(&reaped);
      if (stores_.size() < kMaxUnderWay) {
        Store* store = &stores_.emplace_back();
        try {
          store->thread = std::thread([this, store, work = std::move(work)] {
            work();
            MutexLock ending(mutex_);
            store->ended = true;
          });
          started = true;
        } catch (const std::system_error&) {
          stores_.pop_back();
        }
      }
    }
    for (Store& s : reaped) s.thread.join();
    return started;
  }

  void Finish() {
    for (;;) {
      std::list<Store> all;
      {
        MutexLock lock(mutex_);
        all.swap(stores_);
      }
      if (all.empty()) return;
      for (Store& s : all) s.thread.join();
    }
  }

 private:
  // Moves the stores that have ended into `reaped`, to be joined outside the lock.
  void Reap(std::list<Store>* reaped) REQUIRES(mutex_) {
    for (auto it = stores_.begin(); it != stores_.end();) {
      auto next = std::next(it);
      if (it->ended) reaped->splice(reaped->end(), stores_, it);
      it = next;
    }
  }

  Mutex mutex_;
  std::list<Store> stores_ GUARDED_BY(mutex_);  // list: a running store keeps its address
};

// Never destroyed, so that a store still running at exit finds it; FinishAtUnload waits for
// them instead. A child process forked meanwhile has none of the stores' threads, and their
// lock may have been held at the fork (its exit would then wait for it forever): it starts
// with stores of its own.
std::atomic<Stores*> theStores{nullptr};

void ForgetStoresInChild() {
  theStores.store(new Stores, std::memory_order_relaxed);  // the parent's are left unjoined
}

Stores& TheStores() {
  static const bool forked = pthread_atfork(nullptr, nullptr, ForgetStoresInChild) == 0;
  (void)forked;
  Stores* stores = theStores.load(std::memory_order_acquire);
  if (!stores) {
    Stores* made = new Stores;
    if (theStores.compare_exchange_strong(stores, made, std::memory_order_acq_rel))
      stores = made;
    else
      delete made;
  }
  return *stores;
}

struct FinishAtUnload {
  ~FinishAtUnload() { TheStores().Finish(); }
};

}  // namespace

void Begin(const std::string& path, int stream, const StreamTraits& traits, FrameIndex index,
           disk_index::PacketOrigin origin, const FileVersion& version,
           std::function<void(bool stored)> ended) {
  // Asked first: the cache's folder setting then outlives the wait at unload below, which is
  // made after it.
  if (disk_index::IndexFilePath(path, stream).empty()) return;
  static FinishAtUnload finishAtUnload;
  auto work = [=, index = std::move(index)] {
    ended(StoreNow(path, stream, traits, index, origin, version));
  };
  if (!TheStores().Start(work)) work();
}

void Finish() {
  TheStores().Finish();
}

}  // namespace vkp::engine::index_stores
