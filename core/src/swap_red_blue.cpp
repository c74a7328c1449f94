#include "swap_red_blue.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VK_HAVE_SSSE3_PATH 1
#endif

void SwapRedBlueRowScalar(uint8_t* __restrict row, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i, row += 3) {
    const uint8_t first = row[0];
    row[0] = row[2];
    row[2] = first;
  }
}

void CopySwapRedBlueRowScalar(uint8_t* __restrict target, const uint8_t* __restrict source,
                              int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i, target += 3, source += 3) {
    target[0] = source[2];
    target[1] = source[1];
    target[2] = source[0];
  }
}

#if VK_HAVE_SSSE3_PATH
namespace {

// Four pixels are 12 bytes: one 16-byte load holds them and 4 bytes of the next pixels, one
// shuffle swaps them (the 4 extra bytes pass unchanged) and one store puts them back. The
// extra bytes are the source's own and the next store (or the scalar tail) rewrites them, so
// the loop works in place as well as between two rows, and never touches a byte past the row.
alignas(16) constexpr uint8_t kSwapFour[16] = {2, 1,  0,  5, 4,  3,  8,  7,
                                               6, 11, 10, 9, 12, 13, 14, 15};

// Pixels the vector loop may take: every 16-byte access must end within the row.
constexpr int64_t VectorPixels(int64_t pixels) {
  return pixels >= 6 ? (pixels - 2) / 4 * 4 : 0;
}

__attribute__((target("ssse3"))) void SwapFourPixelGroups(uint8_t* target, const uint8_t* source,
                                                          int64_t groups) {
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kSwapFour));
  int64_t g = 0;
  for (; g + 4 <= groups; g += 4, source += 48, target += 48) {
    // All four loads first: in place, a store would otherwise change the next load's bytes
    // 12 to 15 (with the same values, but the loads then wait for the stores).
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 12));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 24));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 36));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_shuffle_epi8(a, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12), _mm_shuffle_epi8(b, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 24), _mm_shuffle_epi8(c, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 36), _mm_shuffle_epi8(d, mask));
  }
  for (; g < groups; ++g, source += 12, target += 12) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_shuffle_epi8(a, mask));
  }
}

void SwapRedBlueRowSsse3(uint8_t* row, int64_t pixels) {
  const int64_t vector = VectorPixels(pixels);
  SwapFourPixelGroups(row, row, vector / 4);
  SwapRedBlueRowScalar(row + vector * 3, pixels - vector);
}

void CopySwapRedBlueRowSsse3(uint8_t* target, const uint8_t* source, int64_t pixels) {
  const int64_t vector = VectorPixels(pixels);
  SwapFourPixelGroups(target, source, vector / 4);
  CopySwapRedBlueRowScalar(target + vector * 3, source + vector * 3, pixels - vector);
}

bool CpuHasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();  // may run before libgcc's own constructor
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

}  // namespace
#endif

void SwapRedBlueRow(uint8_t* row, int64_t pixels) {
#if VK_HAVE_SSSE3_PATH
  if (CpuHasSsse3()) {
    SwapRedBlueRowSsse3(row, pixels);
    return;
  }
#endif
  SwapRedBlueRowScalar(row, pixels);
}

void SwapRedBlueRows(uint8_t* first, int64_t width, int64_t height, int64_t stride) {
  if (stride == width * 3) {
    SwapRedBlueRow(first, width * height);  // unpadded rows: one run, no per-row tails
    return;
  }
  for (int64_t r = 0; r < height; ++r) SwapRedBlueRow(first + r * stride, width);
}

void CopySwapRedBlueRow(uint8_t* target, const uint8_t* source, int64_t pixels) {
#if VK_HAVE_SSSE3_PATH
  if (CpuHasSsse3()) {
    CopySwapRedBlueRowSsse3(target, source, pixels);
    return;
  }
#endif
  CopySwapRedBlueRowScalar(target, source, pixels);
}
