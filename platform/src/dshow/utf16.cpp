#include "dshow/utf16.h"

namespace vkp::dshow {

bool Utf16ToUtf8(LPCWSTR text, std::string* utf8) {
  utf8->clear();
  for (const WCHAR* p = text; *p; ++p) {
    uint32_t code = *p;
    if (code >= 0xD800 && code <= 0xDBFF) {
      const uint32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    } else if (code >= 0xDC80 && code <= 0xDCFF) {
      // A byte the narrow-to-wide conversion could not read as UTF-8 (see MultiByteToWideChar
      // with CP_ACP): the byte itself, so that the file name is the one the caller gave.
      *utf8 += char(code - 0xDC00);
      continue;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    if (code < 0x80) {
      *utf8 += char(code);
    } else if (code < 0x800) {
      *utf8 += char(0xC0 | (code >> 6));
      *utf8 += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *utf8 += char(0xE0 | (code >> 12));
      *utf8 += char(0x80 | ((code >> 6) & 0x3F));
      *utf8 += char(0x80 | (code & 0x3F));
    } else {
      *utf8 += char(0xF0 | (code >> 18));
      *utf8 += char(0x80 | ((code >> 12) & 0x3F));
      *utf8 += char(0x80 | ((code >> 6) & 0x3F));
      *utf8 += char(0x80 | (code & 0x3F));
    }
  }
  return true;
}

}  // namespace vkp::dshow
