// Win32 subset for Linux: the types, result codes, events, waits and text conversion
// that the component relies on. Written from the documented behaviour, not from any SDK.
// Windows is LLP64: LONG and DWORD stay 32-bit here too.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define STDMETHODCALLTYPE
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define VKPLATFORM_API extern "C" __attribute__((visibility("default")))

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using HRESULT = int32_t;
using WCHAR = char16_t;  // UTF-16 code unit, as on Windows
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;
using HANDLE = void*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// ---- HRESULT ------------------------------------------------------------------------------
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define VK_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))

#define S_OK VK_HR(0x00000000)
#define S_FALSE VK_HR(0x00000001)
#define E_NOTIMPL VK_HR(0x80004001)
#define E_NOINTERFACE VK_HR(0x80004002)
#define E_POINTER VK_HR(0x80004003)
#define E_ABORT VK_HR(0x80004004)
#define E_FAIL VK_HR(0x80004005)
#define E_UNEXPECTED VK_HR(0x8000FFFF)
#define E_ACCESSDENIED VK_HR(0x80070005)
#define E_HANDLE VK_HR(0x80070006)
#define E_OUTOFMEMORY VK_HR(0x8007000E)
#define E_INVALIDARG VK_HR(0x80070057)
#define HRESULT_FROM_WIN32_FILE_NOT_FOUND VK_HR(0x80070002)
#define HRESULT_FROM_WIN32_PATH_NOT_FOUND VK_HR(0x80070003)
#define HRESULT_FROM_WIN32_FILENAME_EXCED_RANGE VK_HR(0x800700CE)
#define CLASS_E_CLASSNOTAVAILABLE VK_HR(0x80040111)
#define REGDB_E_CLASSNOTREG VK_HR(0x80040154)
#define CO_E_NOTINITIALIZED VK_HR(0x800401F0)
#define RPC_E_CHANGED_MODE VK_HR(0x80010106)

// ---- Win32 errors and waits ---------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_FLAGS 1004u  // MultiByteToWideChar: flags other than MB_ERR_INVALID_CHARS
#define ERROR_NO_UNICODE_TRANSLATION 1113u

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

#define CP_ACP 0u
#define CP_UTF8 65001u

// Events: unnamed only (a non-null name fails with ERROR_INVALID_PARAMETER; the security
// attributes must be null). An auto-reset event releases exactly one wait per SetEvent;
// a manual-reset event stays signalled until ResetEvent.
// Ownership and threads: the creator owns the handle until CloseHandle; every call may come
// from any thread, and closing a handle another thread is waiting on does not crash that
// wait. Closed or unknown handles fail with ERROR_INVALID_HANDLE; handle values are never
// reused. GetLastError/SetLastError keep one value per thread.
VKPLATFORM_API HANDLE WINAPI CreateEventA(void* security, BOOL manualReset, BOOL initialState,
                                          LPCSTR name);
VKPLATFORM_API BOOL WINAPI SetEvent(HANDLE event);
VKPLATFORM_API BOOL WINAPI ResetEvent(HANDLE event);
VKPLATFORM_API BOOL WINAPI CloseHandle(HANDLE handle);
// Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (bad handle).
VKPLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// waitAll must be FALSE. Wait-any: WAIT_OBJECT_0 + i for the lowest signalled index i;
// only that event is consumed (auto-reset). WAIT_TIMEOUT, or WAIT_FAILED on bad arguments.
VKPLATFORM_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                                   BOOL waitAll, DWORD milliseconds);
VKPLATFORM_API DWORD WINAPI GetLastError(void);
VKPLATFORM_API void WINAPI SetLastError(DWORD error);

// Windows contract: cchWideChar 0 asks for the size needed (terminator included when
// cbMultiByte is -1); a buffer too small fails with ERROR_INSUFFICIENT_BUFFER and returns 0.
// CP_ACP is taken as UTF-8 here (the Linux locale); invalid input fails with
// ERROR_NO_UNICODE_TRANSLATION when flags hold MB_ERR_INVALID_CHARS, else becomes U+FFFD.
// On any failure the output buffer is left untouched (Windows may leave part of it written).
#define MB_ERR_INVALID_CHARS 0x00000008u
VKPLATFORM_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte,
                                              int cbMultiByte, LPWSTR wideChar, int cchWideChar);

// Process heap, for the component's per-instance buffers. The caller owns each block until
// HeapFree; a failed HeapReAlloc leaves the old block valid. Thread-safe.
VKPLATFORM_API HANDLE WINAPI GetProcessHeap(void);
VKPLATFORM_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
VKPLATFORM_API LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, size_t bytes);
VKPLATFORM_API BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block);
#define HEAP_ZERO_MEMORY 0x00000008u
