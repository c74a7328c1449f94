// COM subset for Linux: IUnknown, per-thread initialisation with apartment modes, a class
// registry behind CoCreateInstance, and the task allocator.
#pragma once

#include "vkplatform/win32.h"

#define DECLSPEC_UUID(x)
#define MIDL_INTERFACE(x) struct

extern "C" const IID IID_IUnknown;

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** object) = 0;
  STDMETHOD_(ULONG, AddRef)() = 0;
  STDMETHOD_(ULONG, Release)() = 0;

 protected:
  ~IUnknown() = default;  // COM objects die through Release, never through delete
};
using LPUNKNOWN = IUnknown*;

enum COINIT : DWORD {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};
#define CLSCTX_INPROC_SERVER 0x1u

// Counted per thread. The first successful call fixes the thread's apartment mode; a later
// call in the same mode returns S_FALSE and adds one to the count; a call in the other mode
// returns RPC_E_CHANGED_MODE and counts nothing. CoInitialize(NULL) is apartment-threaded.
// CoUninitialize drops one count; it does nothing on a thread with count 0.
VKPLATFORM_API HRESULT WINAPI CoInitialize(LPVOID reserved);
VKPLATFORM_API HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
VKPLATFORM_API void WINAPI CoUninitialize(void);
// Fails with CO_E_NOTINITIALIZED on a thread without COM and with REGDB_E_CLASSNOTREG for a
// class nobody registered; an outer (aggregating) unknown is refused with CLASS_E_NOAGGREGATION.
#define CLASS_E_NOAGGREGATION VK_HR(0x80040110)
VKPLATFORM_API HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context,
                                               REFIID riid, LPVOID* object);
// The caller owns a task-memory block until CoTaskMemFree (null is accepted). Thread-safe.
VKPLATFORM_API LPVOID WINAPI CoTaskMemAlloc(size_t bytes);
VKPLATFORM_API LPVOID WINAPI CoTaskMemRealloc(LPVOID block, size_t bytes);
VKPLATFORM_API void WINAPI CoTaskMemFree(LPVOID block);
// Platform side of the class registry: a factory makes a new object and returns it with one
// reference through QueryInterface(riid). The DirectShow classes register themselves.
// Thread-safe and usable from static initialisers; registering a class again replaces its
// factory and returns S_FALSE. Factories run outside the registry lock.
using VkClassFactoryFn = HRESULT (*)(REFIID riid, void** object);
VKPLATFORM_API HRESULT VkRegisterClass(REFCLSID clsid, VkClassFactoryFn factory);
VKPLATFORM_API HRESULT VkUnregisterClass(REFCLSID clsid);
// Initialisation count of the calling thread (tests use it to check pairing).
VKPLATFORM_API ULONG VkComInitCount(void);
