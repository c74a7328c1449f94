// Optional exports of what the loaded plug-ins run on, found at run time: the core never links
// against a plug-in's platform. Threads: any.
#pragma once

#include <functional>

// Calls `use` with the export `name` of the first loaded plug-in that has it (on POSIX systems
// the plug-in's own dependencies are searched too), while that plug-in stays loaded. False
// when none has it. May throw std::bad_alloc.
bool WithPluginSymbol(const char* name, const std::function<void(void*)>& use);
