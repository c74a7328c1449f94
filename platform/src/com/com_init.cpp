// Per-thread COM initialisation. Each thread has its own count and apartment mode; the mode
// is fixed by the first successful call and forgotten when the count drops back to 0.
#include "vkplatform/com.h"
#include "vkplatform/fault.h"

namespace {

struct ThreadApartment {
  ULONG initCount = 0;
  DWORD mode = COINIT_MULTITHREADED;  // meaningful only while initCount > 0
};
thread_local ThreadApartment t_apartment;

}  // namespace

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
  // An injected result replaces the whole call: nothing is counted.
  if (const HRESULT hr = VkFaultCheck("CoInitialize", nullptr); hr != S_OK) return hr;
  if (reserved) return E_INVALIDARG;
  // Only the threading bit chooses the apartment; the other flags are hints.
  const DWORD mode = coInit & COINIT_APARTMENTTHREADED;
  ThreadApartment& apartment = t_apartment;
  if (apartment.initCount == 0) {
    apartment.mode = mode;
    apartment.initCount = 1;
    return S_OK;
  }
  if (apartment.mode != mode) return RPC_E_CHANGED_MODE;
  ++apartment.initCount;
  return S_FALSE;
}

void WINAPI CoUninitialize(void) {
  if (t_apartment.initCount > 0) --t_apartment.initCount;
}

ULONG VkComInitCount(void) {
  return t_apartment.initCount;
}
