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

#if VK_HAVE_SSSE3_PATH
namespace {

// 16 pixels are 48 bytes, three vectors. Output byte j takes input byte 3*(j/3) + 2 - j%3,
// which may lie in a neighbouring vector, so each output vector is the OR of up to three
// shuffles; a mask lane with the top bit set yields zero.
struct ShuffleMasks {
  alignas(16) uint8_t lanes[3][3][16];  // [output vector][input vector][lane]
};

constexpr ShuffleMasks MakeShuffleMasks() {
  ShuffleMasks masks{};
  for (int out = 0; out < 3; ++out) {
    for (int in = 0; in < 3; ++in) {
      for (int lane = 0; lane < 16; ++lane) {
        const int j = out * 16 + lane;
        const int source = 3 * (j / 3) + 2 - j % 3;
        masks.lanes[out][in][lane] =
            source / 16 == in ? static_cast<uint8_t>(source % 16) : uint8_t{0x80};
      }
    }
  }
  return masks;
}

constexpr ShuffleMasks kMasks = MakeShuffleMasks();

__attribute__((target("ssse3"))) void SwapRedBlueRowSsse3(uint8_t* row, int64_t pixels) {
  auto mask = [](int out, int in) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.lanes[out][in]));
  };
  const __m128i m00 = mask(0, 0), m01 = mask(0, 1);
  const __m128i m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2);
  const __m128i m21 = mask(2, 1), m22 = mask(2, 2);
  const int64_t blocks = pixels / 16;
  for (int64_t b = 0; b < blocks; ++b, row += 48) {
    auto* v = reinterpret_cast<__m128i*>(row);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i c = _mm_loadu_si128(v + 1);
    const __m128i e = _mm_loadu_si128(v + 2);
    const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(c, m01));
    const __m128i out1 = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(c, m11)), _mm_shuffle_epi8(e, m12));
    const __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(c, m21), _mm_shuffle_epi8(e, m22));
    _mm_storeu_si128(v, out0);
    _mm_storeu_si128(v + 1, out1);
    _mm_storeu_si128(v + 2, out2);
  }
  SwapRedBlueRowScalar(row, pixels - blocks * 16);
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
