// The platform API the component is written against: Win32, COM and DirectShow. On Windows
// these come from the SDK; elsewhere from the project's own stand-ins, which offer the same
// names and behaviour.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // keeps std::min and std::max usable
#endif
// strsafe.h, which dshow.h would pull in, poisons the C string functions the component uses.
#define NO_DSHOW_STRSAFE
#include <dshow.h>
#include <windows.h>
// The Sample Grabber's interfaces and class ids are no longer in current SDK headers; a
// Windows build declares them in a header of its own beside this one.
#include "sample_grabber_win.h"
#else
#include "vkplatform/dshow.h"
#endif
