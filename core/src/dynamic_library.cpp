// Plug-in libraries through the system's loader.
#include "dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>

void* OpenDynamicLibrary(const char* path, std::string* why) {
  // No "cannot find the DLL" dialog box: a missing plug-in is an error status, not a prompt.
  // Per thread, so other threads of the host keep their own error mode.
  DWORD previousMode = 0;
  const BOOL modeSet =
      SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE library = LoadLibraryA(path);
  const DWORD error = GetLastError();
  if (modeSet) SetThreadErrorMode(previousMode, nullptr);
  if (!library) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof(text), nullptr);
    *why =
        length ? std::string(text, length) : "LoadLibrary failed, error " + std::to_string(error);
    while (!why->empty() && (why->back() == '\n' || why->back() == '\r')) why->pop_back();
  }
  return library;
}

void* DynamicLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseDynamicLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

#else
#include <dlfcn.h>

void* OpenDynamicLibrary(const char* path, std::string* why) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    *why = reason ? reason : "dlopen failed";
  }
  return library;
}

void* DynamicLibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseDynamicLibrary(void* library) {
  dlclose(library);
}
#endif
