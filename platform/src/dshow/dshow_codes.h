// Result codes of the DirectShow objects that the public header does not name.
#pragma once

#include "vkplatform/dshow.h"

#define VFW_S_DUPLICATE_NAME VK_HR(0x0004022D)
#define VFW_E_NOT_FOUND VK_HR(0x80040216)
#define VFW_E_TYPE_NOT_ACCEPTED VK_HR(0x8004022A)
#define VFW_E_INVALID_DIRECTION VK_HR(0x80040208)
#define VFW_E_BUFFER_OVERFLOW VK_HR(0x8004020D)
