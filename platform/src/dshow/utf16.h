// UTF-16 to UTF-8, for the file names that reach the media engine.
#pragma once

#include <string>

#include "vkplatform/win32.h"

namespace vkp::dshow {

// U+DC80..U+DCFF alone stand for the bytes 0x80..0xFF that MultiByteToWideChar (CP_ACP) could
// not read as UTF-8, and become those bytes again. False on any other unpaired surrogate.
bool Utf16ToUtf8(LPCWSTR text, std::string* utf8);

}  // namespace vkp::dshow
