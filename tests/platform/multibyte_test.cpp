// MultiByteToWideChar: the Windows size contract and UTF-8 decoding, as one table.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "vkplatform/win32.h"

namespace {

// Fills the output buffer before each call. None of the expected strings contains this unit, so a
// changed element can only come from the call.
constexpr WCHAR kUntouched = 0xBEEF;
constexpr int kWholeString = -1;

// The defaults describe a successful UTF-8 call without flags, so a row names an error, code page
// or flag only when it differs from that.
struct Case {
  const char* what;
  std::string input;  // bytes; may hold NULs
  int cbMultiByte;    // kWholeString: NUL-terminated
  int cchWideChar;
  std::u16string expected;      // converted units; also the expected return value's length
  DWORD error = ERROR_SUCCESS;  // set when the call must fail and return 0
  UINT codePage = CP_UTF8;
  DWORD flags = 0;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's label in its output
// instead of a dump of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

// Building a string from a bare literal stops at the first NUL, so "a\0b" would arrive as just
// "a". Passing the size keeps all three bytes.
std::string Bytes(const char* text, size_t size) {
  return std::string(text, size);
}

// Expected strings that include the terminator pass an explicit length for the same reason:
// u"abc\0" with 4 keeps the final NUL. Several inputs appear under both code pages to pin down the
// difference: "a\x80z" gives U+FFFD in the middle for CP_UTF8 but 0xDC80 for CP_ACP, which is
// 0xDC00 plus the byte. Labels become test names, so they must still differ once spaces and
// punctuation are dropped.
const Case kCases[] = {
    {"size query counts the terminator", "abc", kWholeString, 0, std::u16string(u"abc\0", 4)},
    {"terminated input converts its terminator", "abc", kWholeString, 4,
     std::u16string(u"abc\0", 4)},
    {"explicit length adds no terminator", "abcdef", 3, 3, u"abc"},
    {"explicit length size query", "abcdef", 3, 0, u"abc"},
    {"explicit length keeps embedded NULs", Bytes("a\0b", 3), 3, 8, std::u16string(u"a\0b", 3)},
    {"empty terminated string is its terminator", "", kWholeString, 1, std::u16string(1, u'\0')},
    {"buffer one short fails", "abc", kWholeString, 3, u"", ERROR_INSUFFICIENT_BUFFER},
    {"two-byte sequence", "\xC3\xA9", 2, 4, u"\u00E9"},
    {"three-byte sequence", "\xE2\x82\xAC", 3, 4, u"\u20AC"},
    {"four-byte sequence becomes a surrogate pair", "\xF0\x9F\x98\x80", 4, 4, u"\U0001F600"},
    {"surrogate pair counts two units", "\xF0\x9F\x98\x80", kWholeString, 0,
     std::u16string(u"\U0001F600\0", 3)},
    {"surrogate pair does not fit one unit", "\xF0\x9F\x98\x80", 4, 1, u"",
     ERROR_INSUFFICIENT_BUFFER},
    {"CP_ACP is UTF-8", "\xC3\xA9", 2, 4, u"\u00E9", ERROR_SUCCESS, CP_ACP},
    {"lone continuation byte is replaced", "a\x80z", 3, 8, u"a\uFFFDz"},
    {"truncated sequence is one replacement",
     "\xE2\x82"
     "A",
     3, 8, u"\uFFFDA"},
    {"overlong form is replaced byte by byte", "\xC0\xAF", 2, 8, u"\uFFFD\uFFFD"},
    {"encoded surrogate is replaced", "\xED\xA0\x80", 3, 8, u"\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF is replaced", "\xF4\x90\x80\x80", 4, 8, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    // CP_ACP keeps the bytes of a name that is not UTF-8: one lone low surrogate per byte.
    {"CP_ACP escapes a lone byte", "a\x80z", 3, 8, u"a\xDC80z", ERROR_SUCCESS, CP_ACP},
    {"CP_ACP escapes a Latin-1 name byte by byte", "\xE9t\xE9.avi", kWholeString, 16,
     std::u16string(u"\xDCE9t\xDCE9.avi\0", 8), ERROR_SUCCESS, CP_ACP},
    {"CP_ACP escapes each byte of a truncated sequence",
     "\xE2\x82"
     "A",
     3, 8,
     u"\xDCE2\xDC82"
     u"A",
     ERROR_SUCCESS, CP_ACP},
    {"CP_ACP strict mode still rejects", "a\x80", 2, 8, u"", ERROR_NO_UNICODE_TRANSLATION, CP_ACP,
     MB_ERR_INVALID_CHARS},
    {"strict mode rejects ill-formed input", "a\x80", 2, 8, u"", ERROR_NO_UNICODE_TRANSLATION,
     CP_UTF8, MB_ERR_INVALID_CHARS},
    {"strict mode passes well-formed input", "\xC3\xA9", 2, 8, u"\u00E9", ERROR_SUCCESS, CP_UTF8,
     MB_ERR_INVALID_CHARS},
    {"zero input length", "abc", 0, 8, u"", ERROR_INVALID_PARAMETER},
    {"input length below -1", "abc", -2, 8, u"", ERROR_INVALID_PARAMETER},
    {"negative output size", "abc", 3, -1, u"", ERROR_INVALID_PARAMETER},
    {"unsupported code page", "abc", 3, 8, u"", ERROR_INVALID_PARAMETER, 1252},
    {"unsupported flag", "abc", 3, 8, u"", ERROR_INVALID_FLAGS, CP_UTF8, 0x1},
};

class MultiByteToWideCharTable : public ::testing::TestWithParam<Case> {};

TEST_P(MultiByteToWideCharTable, HonoursTheSizeContract) {
  const Case& c = GetParam();
  const bool sizeQuery = c.cchWideChar == 0;
  // Four guard units follow the stated capacity, so an overrun lands in memory the test owns and
  // can inspect. A negative size counts as 0 here; cast directly to size_t, -1 would ask for an
  // enormous vector.
  std::vector<WCHAR> buffer(static_cast<size_t>(c.cchWideChar > 0 ? c.cchWideChar : 0) + 4,
                            kUntouched);
  // Clears any code left by an earlier call, so the error checked below must come from this one.
  SetLastError(ERROR_SUCCESS);
  const int result = MultiByteToWideChar(c.codePage, c.flags, c.input.c_str(), c.cbMultiByte,
                                         sizeQuery ? nullptr : buffer.data(), c.cchWideChar);
  if (c.error != ERROR_SUCCESS) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastError(), c.error);
  } else {
    EXPECT_EQ(result, static_cast<int>(c.expected.size()));
    // A size query passes no buffer, so only the returned count can be checked.
    if (!sizeQuery) {
      // A failed EXPECT_EQ does not stop the test, so a wrong negative result can still get here;
      // it is clamped to 0 rather than turned into a huge length.
      EXPECT_EQ(std::u16string(buffer.data(), static_cast<size_t>(result > 0 ? result : 0)),
                c.expected);
    }
  }
  // Nothing beyond the converted units is touched, and a failed call writes nothing.
  const size_t written = c.error == ERROR_SUCCESS && !sizeQuery ? c.expected.size() : 0;
  // With "abcdef", length 3 and capacity 3, the buffer has 7 units: 0 to 2 are converted and 3 to
  // 6 must still hold the fill value. Failures and size queries check from index 0.
  for (size_t i = written; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kUntouched) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiByteToWideCharTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // GoogleTest does not accept spaces in parameter names, so "buffer one
                           // short fails" becomes "bufferoneshortfails".
                           std::string name;
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(MultiByteToWideChar, RejectsMissingBuffers) {
  WCHAR out[4];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, out, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The first call is expected to leave this same error code, so without a reset the second check
  // could pass on the old value.
  SetLastError(ERROR_SUCCESS);
  // A null output is a size query only when the size is 0; with a size of 4 it must be refused.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The component converts paths into a 260-unit buffer: 259 characters and the terminator fit,
// one more does not.
TEST(MultiByteToWideChar, PathBufferLimit) {
  WCHAR path[260];
  const std::string longest(259, 'p');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, longest.c_str(), -1, path, 260), 260);
  // Index 258 holds the last character and 259 the terminator, so the final two slots of the
  // buffer are both checked.
  EXPECT_EQ(path[258], u'p');
  EXPECT_EQ(path[259], u'\0');
  const std::string tooLong(260, 'p');
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, tooLong.c_str(), -1, path, 260), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
