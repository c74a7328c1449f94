// UTF-16 to UTF-8, for the file names that reach the media engine.
#pragma once

#include <string>

#include "vkplatform/win32.h"

namespace vkp::dshow {

// False on an unpaired surrogate.
bool Utf16ToUtf8(LPCWSTR text, std::string* utf8);

}  // namespace vkp::dshow
