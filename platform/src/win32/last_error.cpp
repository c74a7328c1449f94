// Per-thread last-error value, as Win32 keeps it: each thread sees only what its own calls set.
#include "vkplatform/win32.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}  // namespace

DWORD WINAPI GetLastError(void) {
  return t_lastError;
}

void WINAPI SetLastError(DWORD error) {
  t_lastError = error;
}
