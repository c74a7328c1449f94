// Loading a plug-in library and finding its exports: dlopen on POSIX systems, LoadLibrary on
// Windows. Threads: any; the handle belongs to the caller until CloseDynamicLibrary.
#pragma once

#include <string>

// The loaded library, or nullptr with the system's reason in *why.
void* OpenDynamicLibrary(const char* path, std::string* why);
// The export of that name, or nullptr.
void* DynamicLibrarySymbol(void* library, const char* name);
void CloseDynamicLibrary(void* library);
