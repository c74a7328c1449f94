// Maps opaque 64-bit handles to shared core objects.
//
// Handles are never reused, so a stale handle (of a deleted object) is rejected; the top byte
// names the table, so a handle of one kind is refused by every other table. Lookups hand out
// a shared reference: an object deleted while another thread still works on it lives until
// that call returns.
// Threading: every member may be called from any thread; the table locks itself. Find keeps
// the last handle each thread looked up: the frame path looks up the same image once per row,
// and taking the table's lock for each of them made instances on parallel threads wait on
// one another.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

enum class HandleKind : uint8_t {
  kImage = 0x11,
  kMult = 0x12,
  kDibInfo = 0x13,
  kIoContext = 0x14,
  kLock = 0x15,
  kPlugin = 0x16,
};

template <class T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : kind_(kind) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Takes a share of the object; returns its new handle. May throw std::bad_alloc.
  uint64_t Insert(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    uint64_t handle = (static_cast<uint64_t>(kind_) << kSerialBits) | nextSerial_;
    objects_.emplace(handle, std::move(object));
    ++nextSerial_;
    return handle;
  }

  // Null for 0, unknown, stale and other kinds' handles.
  std::shared_ptr<T> Find(uint64_t handle) const {
    // Handles are never reused and only Remove takes one out, so the thread's last answer
    // holds as long as no removal happened since.
    thread_local LastFound last;
    if (last.table == this && last.handle == handle &&
        last.removals == removals_.load(std::memory_order_acquire)) {
      if (std::shared_ptr<T> object = last.object.lock()) return object;
    }
    std::lock_guard lock(mutex_);
    auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    last = {this, handle, removals_.load(std::memory_order_relaxed), found->second};
    return found->second;
  }

  // Removes the handle; returns the table's share (null when the handle was not there).
  std::shared_ptr<T> Remove(uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(found->second);
    objects_.erase(found);
    removals_.fetch_add(1, std::memory_order_release);
    return object;
  }

  // Every (handle, object) pair at this moment.
  std::vector<std::pair<uint64_t, std::shared_ptr<T>>> Snapshot() const {
    std::lock_guard lock(mutex_);
    return {objects_.begin(), objects_.end()};
  }

 private:
  // A thread's last successful Find. Weak: the answer keeps nothing alive.
  struct LastFound {
    const HandleTable* table = nullptr;
    uint64_t handle = 0;
    uint64_t removals = 0;
    std::weak_ptr<T> object;
  };

  static constexpr int kSerialBits = 56;
  const HandleKind kind_;
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<T>> objects_;
  uint64_t nextSerial_ = 1;
  std::atomic<uint64_t> removals_{0};  // changed under mutex_; read without it by Find
};
