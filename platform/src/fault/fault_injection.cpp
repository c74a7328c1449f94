// The test-only fault-injection switch.
//
// Armed faults are examined in the order they were armed. A matching call uses up one skip
// of each fault it passes; the first matching fault with no skips left and failures to spare
// fails the call, and later faults do not see it. An exhausted fault keeps its hit count
// until VkFaultClearAll. Thread-safe: the list sits behind a mutex, and a relaxed atomic
// flag keeps VkFaultCheck to one load while nothing is armed (arming happens-before the
// calls it targets through whatever started them: a thread start, a lock, an event).
#include "vkplatform/fault.h"

#ifdef VK_FAULT_INJECTION

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Fault {
  std::string call;
  bool anyId;
  GUID id;
  HRESULT result;
  int skip;   // matching calls still to let through
  int times;  // failures still to give; -1 for no limit
  int hits = 0;

  bool Matches(const char* name, const GUID* callId) const {
    if (call != name) return false;
    return anyId || (callId && IsEqualGUID(id, *callId));
  }
  bool SameKey(const char* name, const GUID* key) const {
    return call == name && (key ? !anyId && IsEqualGUID(id, *key) : anyId);
  }
};

struct FaultList {
  std::mutex mutex;
  std::vector<Fault> faults;
  std::atomic<bool> anyArmed{false};
};

// Never destroyed: platform objects may still check for faults during exit.
FaultList& Faults() {
  static FaultList& list = *new FaultList;
  return list;
}

}  // namespace

HRESULT VkFaultArm(const char* call, const GUID* id, HRESULT result, int skip, int times) {
  if (!call || !*call || result == S_OK || skip < 0 || times == 0 || times < -1)
    return E_INVALIDARG;
  FaultList& list = Faults();
  std::lock_guard lock(list.mutex);
  list.faults.push_back({call, id == nullptr, id ? *id : GUID{}, result, skip, times});
  list.anyArmed.store(true, std::memory_order_relaxed);
  return S_OK;
}

void VkFaultClearAll(void) {
  FaultList& list = Faults();
  std::lock_guard lock(list.mutex);
  list.faults.clear();
  list.anyArmed.store(false, std::memory_order_relaxed);
}

// The sum over every fault armed with exactly this call and id (null: those armed for any).
int VkFaultHits(const char* call, const GUID* id) {
  if (!call) return 0;
  FaultList& list = Faults();
  std::lock_guard lock(list.mutex);
  int hits = 0;
  for (const Fault& fault : list.faults)
    if (fault.SameKey(call, id)) hits += fault.hits;
  return hits;
}

HRESULT VkFaultCheck(const char* call, const GUID* id) {
  FaultList& list = Faults();
  if (!list.anyArmed.load(std::memory_order_relaxed) || !call) return S_OK;
  std::lock_guard lock(list.mutex);
  for (Fault& fault : list.faults) {
    if (fault.times == 0 || !fault.Matches(call, id)) continue;
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.times > 0) --fault.times;
    ++fault.hits;
    return fault.result;
  }
  return S_OK;
}

#else  // built without the switch: arming is refused and every check passes

HRESULT VkFaultArm(const char*, const GUID*, HRESULT, int, int) {
  return E_NOTIMPL;
}
void VkFaultClearAll(void) {}
int VkFaultHits(const char*, const GUID*) {
  return 0;
}
HRESULT VkFaultCheck(const char*, const GUID*) {
  return S_OK;
}

#endif
