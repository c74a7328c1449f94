// MultiByteToWideChar for UTF-8 input (CP_ACP is the Linux locale, taken as UTF-8).
//
// CP_UTF8: ill-formed input becomes one U+FFFD per maximal ill-formed subpart (the Unicode
// recommendation Windows follows). CP_ACP: each byte of an ill-formed subpart becomes the lone
// low surrogate U+DC00 + byte (U+DC80..U+DCFF), which no well-formed UTF-8 produces. A Linux
// file name is a byte string and need not be UTF-8 (a Latin-1 name, say); this mapping is
// lossless, so the platform's wide-to-narrow conversion gives the very bytes back and every
// name that exists opens. With MB_ERR_INVALID_CHARS both fail instead. A buffer too small
// fails before anything is written: unlike Windows, which may leave a partial conversion,
// the caller's buffer is untouched on every failure.
#include <cstring>

#include "vkplatform/win32.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscapedByteBase = 0xDC00;  // + a byte of 0x80..0xFF
constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes one code point from in[0..size) (size >= 1); returns the bytes it used. An
// ill-formed sequence yields kIllFormed and consumes its maximal subpart (at least 1 byte).
size_t DecodeOne(const unsigned char* in, size_t size, char32_t& codePoint) {
  const unsigned char lead = in[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  int trailing;
  unsigned char secondMin = 0x80, secondMax = 0xBF;  // overlong and surrogate limits
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) secondMin = 0xA0;
    if (lead == 0xED) secondMax = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) secondMin = 0x90;
    if (lead == 0xF4) secondMax = 0x8F;
  } else {
    codePoint = kIllFormed;
    return 1;
  }
  char32_t value = lead & (0x3F >> trailing);
  for (int i = 1; i <= trailing; ++i) {
    const unsigned char min = i == 1 ? secondMin : 0x80;
    const unsigned char max = i == 1 ? secondMax : 0xBF;
    if (static_cast<size_t>(i) >= size || in[i] < min || in[i] > max) {
      codePoint = kIllFormed;
      return static_cast<size_t>(i);
    }
    value = (value << 6) | (in[i] & 0x3F);
  }
  codePoint = value;
  return static_cast<size_t>(trailing) + 1;
}

enum class IllFormed { Fail, Replace, EscapeBytes };

// Converts or, with out == nullptr, only counts. Returns the UTF-16 units, or -1 when the
// input is ill-formed and `illFormed` is Fail.
long long ConvertUtf8(const unsigned char* in, size_t size, IllFormed illFormed, WCHAR* out) {
  long long units = 0;
  for (size_t pos = 0; pos < size;) {
    char32_t codePoint;
    const size_t used = DecodeOne(in + pos, size - pos, codePoint);
    if (codePoint == kIllFormed && illFormed == IllFormed::EscapeBytes) {
      // Bytes below 0x80 are always well formed, so every escaped byte is 0x80..0xFF.
      for (size_t i = 0; i < used; ++i, ++units)
        if (out) out[units] = static_cast<WCHAR>(kEscapedByteBase + in[pos + i]);
      pos += used;
      continue;
    }
    pos += used;
    if (codePoint == kIllFormed) {
      if (illFormed == IllFormed::Fail) return -1;
      codePoint = kReplacement;
    }
    if (codePoint < 0x10000) {
      if (out) out[units] = static_cast<WCHAR>(codePoint);
      units += 1;
    } else {
      if (out) {
        const char32_t offset = codePoint - 0x10000;
        out[units] = static_cast<WCHAR>(0xD800 + (offset >> 10));
        out[units + 1] = static_cast<WCHAR>(0xDC00 + (offset & 0x3FF));
      }
      units += 2;
    }
  }
  return units;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                               LPWSTR wideChar, int cchWideChar) {
  if (codePage != CP_ACP && codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~MB_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
  if (!multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !wideChar))
    return Fail(ERROR_INVALID_PARAMETER);

  // -1: up to and including the terminator, which converts to a U+0000 like any character.
  const size_t size =
      cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
  const auto* in = reinterpret_cast<const unsigned char*>(multiByte);
  const IllFormed illFormed = (flags & MB_ERR_INVALID_CHARS) != 0 ? IllFormed::Fail
                              : codePage == CP_ACP                ? IllFormed::EscapeBytes
                                                                  : IllFormed::Replace;

  const long long needed = ConvertUtf8(in, size, illFormed, nullptr);
  if (needed < 0) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (needed > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);  // result must fit an int
  if (cchWideChar == 0) return static_cast<int>(needed);
  if (needed > cchWideChar) return Fail(ERROR_INSUFFICIENT_BUFFER);
  ConvertUtf8(in, size, illFormed, wideChar);
  return static_cast<int>(needed);
}
